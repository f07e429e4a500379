// The built program at many jobs, where workers share threads: keys whose
// work takes long to compute (a playlist of 50 MB, a manifest whose start
// tag holds 100,000 attributes) beside small keys whose exchanges have a
// short limit. None of the small keys may fail for the time the big ones
// compute, and the big ones end as they do alone at one job.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "testing/emulator_run.h"
#include "testing/program_test.h"

namespace {

constexpr char kBucket[] = "videos";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' code runs several times slower: smaller keys take as long.
constexpr size_t kPlaylistBytes = size_t{10} << 20;
constexpr int kAttributes = 30000;
#else
constexpr size_t kPlaylistBytes = size_t{50} << 20;
constexpr int kAttributes = 100000;
#endif

std::string BigPlaylist() {
  std::string text = "#EXTM3U\n";
  for (int i = 0; text.size() < kPlaylistBytes; ++i) {
    text += "#EXTINF:10,\nhttp://cdn1.example/vod/segment-" + std::to_string(i) + ".ts\n";
  }
  return text;
}

std::string BigManifest() {
  std::string text = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"";
  for (int i = 0; i < kAttributes; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  return text + ">\n<BaseURL>http://cdn1.example/vod/</BaseURL>\n</MPD>\n";
}

class BusyNeighbours : public testing_support::ProgramTest {
 protected:
  BusyNeighbours() : ProgramTest("unhost-busy") {}

  // A run over `keys` with `jobs` against a fresh emulator answering 200 ms
  // late; what it printed, and the bytes stored under each key after it.
  struct Seen {
    testing_support::ProgramRun run;
    std::vector<std::string> stored;
  };
  Seen RunOver(const std::vector<std::string>& keys, int jobs, const std::string& store) {
    emulator::Options options = testing_support::EmulatorOptions(dir_ + "/" + store, kBucket, {});
    options.latency_ms = 200;
    std::unique_ptr<emulator::Emulator> emulator;
    testing_support::StartEmulator(options, emulator);
    if (!emulator) return {};
    std::string keys_text;
    for (const std::string& key : keys) {
      EXPECT_TRUE(emulator->Put(kBucket, key, Original(key)));
      keys_text += key + "\n";
    }
    WriteKeys(keys_text);
    const std::string config =
        WriteConfig(emulator->DownloadDomain(), emulator->ManagementHost(), emulator->UploadHost());
    Seen seen;
    seen.run =
        Run({"--dash", "-v", "-k", "--jobs", std::to_string(jobs), "--max-time", "2", config});
    for (const std::string& key : keys) seen.stored.push_back(emulator->Get(kBucket, key).value());
    return seen;
  }

  std::string Original(const std::string& key) {
    if (key == "big.m3u8") return playlist_;
    if (key == "big.mpd") return manifest_;
    return "#EXTM3U\n#EXTINF:10,\nhttp://cdn1.example/" + key + ".ts\n";
  }

  const std::string playlist_ = BigPlaylist();
  const std::string manifest_ = BigManifest();
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST_F(BusyNeighbours, SmallKeysBesideLongComputationsMeetTheirLimits) {
  const std::vector<std::string> big = {"big.m3u8", "big.mpd"};
  const Seen alone = RunOver(big, 1, "alone");
  ASSERT_EQ(alone.run.exit_code, 0) << alone.run.out;

  // The big keys among the first, so that their computations meet the most
  // small keys' exchanges on their threads.
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    if (i == 3) keys.push_back(big[0]);
    if (i == 70) keys.push_back(big[1]);
    keys.push_back("small/" + std::to_string(i) + ".m3u8");
  }
  const Seen busy = RunOver(keys, 128, "busy");
  EXPECT_EQ(busy.run.exit_code, 0);
  // After the note that the run makes no backups.
  std::vector<std::string> lines = Lines(busy.run.out);
  ASSERT_EQ(lines.size(), keys.size() + 1) << busy.run.out;
  lines.erase(lines.begin());
  std::vector<std::string> alone_lines = Lines(alone.run.out);
  alone_lines.erase(alone_lines.begin());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    if (keys[i] == big[0] || keys[i] == big[1]) {
      const size_t at = keys[i] == big[0] ? 0 : 1;
      EXPECT_EQ(lines[i], alone_lines.at(at));
      EXPECT_EQ(busy.stored[i], alone.stored[at]);
      continue;
    }
    EXPECT_EQ(lines[i], "\"" + keys[i] + "\": rewritten (1 line changed), backup off");
  }
}

}  // namespace
