// Whole runs of the built `unhost` program against the local emulator of the
// storage service: what ends up stored, what the backup bucket holds, and what
// a second run over the same keys does.
#include <gtest/gtest.h>

#include "emulator/emulator.h"
#include "testing/config_json.h"
#include "testing/emulator_run.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

constexpr char kBucket[] = "videos";
constexpr char kBackup[] = "videos-backup";

// Gives each test its own emulator with an empty store in a temporary directory, and runs the real
// program against it. Tests put playlists straight into the store, call Run, then look at the
// output, the stored bytes and the request counts.
class UnhostAgainstEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::Options options =
        testing_support::EmulatorOptions(dir_ + "/store", kBucket, {kBackup});
    options.access_key = "test-ak";
    options.secret_key = "test-sk";
    // Long enough that no connection is closed for idling, however slow the
    // machine (one test counts them); the program's exit closes them anyway.
    options.keep_alive_seconds = 60;
    testing_support::StartEmulator(options, emulator_);
  }
  void TearDown() override { emulator_.reset(); }

  // The assertion leaves only this helper when it fails; the calling test goes on with the failure
  // recorded.
  void Put(const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(emulator_->Put(kBucket, key, bytes));
  }

  // Writes the keys file and a config that points at the emulator, then runs the program to its
  // end. The defaults give a run with backups and the right secret; a test overrides just the part
  // it is about.
  testing_support::ProgramRun Run(const std::vector<std::string>& keys,
                                  const std::string& bucket_bak = kBackup,
                                  const std::string& secret_key = "test-sk",
                                  const std::vector<std::string>& options = {}) {
    std::string keys_text;
    // One key to a line, so a key given here cannot contain an LF.
    for (const auto& key : keys) keys_text += key + "\n";
    const std::string keys_path = temp_.Write("keys.txt", keys_text);
    const std::string config_path = temp_.Write(
        "config.json", testing_support::ConfigJson(testing_support::EmulatorConfigMembers(
                           *emulator_, keys_path, bucket_bak, "test-ak", secret_key, kBucket)));
    std::vector<std::string> args = options;
    args.push_back(config_path);
    auto run = testing_support::RunProgram(UNHOST_BINARY, args);
    // Holds for each run, failing ones included: messages are expected on standard output, which
    // is why the tests compare run.out.
    EXPECT_EQ(run.err, "");
    return run;
  }

  // dir_ is initialized from temp_, so temp_ must stay declared before it. emulator_ comes last
  // and is therefore destroyed before the directory object that its store path comes from.
  const testing_support::TempDir temp_{"unhost-emulated"};
  const std::string dir_ = temp_.path();
  std::unique_ptr<emulator::Emulator> emulator_;
};

// The content before the run is also what the backup must hold after it.
struct Playlist {
  std::string key, before, after;
};

const std::vector<Playlist>& Playlists() {
  static const std::vector<Playlist> playlists = {
      {"live/ch1/index.m3u8",
       "#EXTM3U\n#EXTINF:10.0,\nhttp://cdn1:8080/seg/0001.ts\n#EXTINF:10.0,\n"
       "http://cdn1/seg/0002.ts?start=20\nhttps://cdn1/seg/0003.ts\n",
       "#EXTM3U\n#EXTINF:10.0,\n/seg/0001.ts\n#EXTINF:10.0,\n/seg/0002.ts?start=20\n"
       "https://cdn1/seg/0003.ts\n"},
      {"crlf.m3u8", "#EXTM3U\r\nhttp://cdn1/a.ts\r\nhttp://cdn1:81\r\n", "#EXTM3U\r\n/a.ts\r\n\n"},
      {"clean.m3u8", "#EXTM3U\nseg/1.ts\n", "#EXTM3U\nseg/1.ts\n"},
      // Keys that an address or a form could mangle.
      {"a?b#c%20d.m3u8", "http://h/x.ts\n", "/x.ts\n"},
      {"with blank \"quoted\" \\ key", "http://h/y.ts", "/y.ts"},
      {"caf\xC3\xA9/\xE6\x97\xA5\x01.m3u8", "http://h/z.ts\n", "/z.ts\n"},
      {"../../escape", "http://h/w.ts\n", "/w.ts\n"},
  };
  return playlists;
}

TEST_F(UnhostAgainstEmulator, RewritesEveryKeyAndKeepsTheOriginals) {
  std::vector<std::string> keys;
  for (const auto& p : Playlists()) {
    Put(p.key, p.before);
    keys.push_back(p.key);
  }
  auto run = Run(keys);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  for (const auto& p : Playlists()) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(emulator_->Get(kBucket, p.key), p.after);
    EXPECT_EQ(emulator_->Get(kBackup, p.key), p.before);
  }
  const auto stats = emulator_->stats();
  // Of 7 playlists, 6 are uploaded. The management count is the full 7, since the clean one is
  // backed up too.
  EXPECT_EQ(stats.upload.requests, Playlists().size() - 1) << "the clean playlist is not uploaded";
  EXPECT_EQ(stats.management.requests, Playlists().size());
  // One connection per endpoint, reused for the whole run.
  EXPECT_EQ(stats.download.connections, 1u);
  EXPECT_EQ(stats.management.connections, 1u);
  EXPECT_EQ(stats.upload.connections, 1u);
}

// A verbose dry run shows the first 1000 lines that would change of a key and
// then how many more, and goes on with the next key as before.
TEST_F(UnhostAgainstEmulator, VerboseDryRunShowsTheFirstThousandChangesOfAKey) {
  std::string big = "#EXTM3U\n";
  std::string want = "\"big.m3u8\": 1500 lines would change\n";
  for (int i = 0; i < 1500; ++i) {
    const std::string segment = "/seg/" + std::to_string(i) + ".ts";
    big += "#EXTINF:10.0,\nhttp://cdn1:8080" + segment + "\n";
    // Only the first 1000 changes are listed, though the header line counts all 1500; the
    // remaining 500 become the "... and 500 more" line. The #EXTINF lines don't change and so
    // don't count.
    if (i < 1000) {
      want += "  before \"http://cdn1:8080" + segment + "\"\n  after  \"" + segment + "\"\n";
    }
  }
  want +=
      "... and 500 more lines would change\n"
      "\"small.m3u8\": 1 line would change\n"
      "  before \"http://h/x.ts\"\n"
      "  after  \"/x.ts\"\n";
  Put("big.m3u8", big);
  Put("small.m3u8", "http://h/x.ts\n");
  // With two jobs the output must still follow the order of the keys file.
  auto run = Run({"big.m3u8", "small.m3u8"}, kBackup, "test-sk", {"-n", "-v", "--jobs", "2"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(emulator_->Get(kBucket, "big.m3u8"), big);
  EXPECT_EQ(emulator_->stats().upload.requests, 0u);
}

TEST_F(UnhostAgainstEmulator, SecondRunChangesNothing) {
  std::vector<std::string> keys;
  for (const auto& p : Playlists()) {
    Put(p.key, p.before);
    keys.push_back(p.key);
  }
  // Without a complete first run the comparisons below would mean nothing, so the test stops here.
  ASSERT_EQ(Run(keys).exit_code, 0);
  const auto uploads = emulator_->stats().upload.requests;
  // The backups exist already: those copies are refused, and that is fine.
  auto again = Run(keys);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(emulator_->stats().upload.requests, uploads);
  for (const auto& p : Playlists()) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(emulator_->Get(kBucket, p.key), p.after);
    // If the second run had overwritten the backup, it would now hold the stripped text and the
    // original would be lost.
    EXPECT_EQ(emulator_->Get(kBackup, p.key), p.before);
  }
}

TEST_F(UnhostAgainstEmulator, FailedBackupStopsBeforeThePlaylistIsTouched) {
  // missing.m3u8 is deliberately not stored. Its backup copy comes before its download, so the
  // message is the copy's and not a 404.
  Put("first.m3u8", "http://h/1.ts\n");
  Put("third.m3u8", "http://h/3.ts\n");
  auto run = Run({"first.m3u8", "missing.m3u8", "third.m3u8"});
  EXPECT_EQ(
      run.out,
      "backup copy of key \"missing.m3u8\" into bucket \"videos-backup\" failed: no such file "
      "or directory\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "first.m3u8"), "/1.ts\n");
  // The run ends at the failing key, so the third is neither rewritten nor backed up.
  EXPECT_EQ(emulator_->Get(kBucket, "third.m3u8"), "http://h/3.ts\n");
  EXPECT_EQ(emulator_->Get(kBackup, "third.m3u8"), std::nullopt);
}

TEST_F(UnhostAgainstEmulator, RefusedUploadEndsTheRunWithTheServiceMessage) {
  Put("a.m3u8", "http://h/1.ts\n");
  Put("b.m3u8", "http://h/2.ts\n");
  // With no backup bucket there is no copy to fail first, so it is the upload that meets the wrong
  // secret.
  auto run = Run({"a.m3u8", "b.m3u8"}, "", "wrong-secret");
  EXPECT_EQ(run.out, "bad token\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), "http://h/1.ts\n");
  // A single request shows that the refused upload was not tried again and that b.m3u8 was not
  // reached.
  EXPECT_EQ(emulator_->stats().upload.requests, 1u);
}

TEST_F(UnhostAgainstEmulator, MissingPlaylistIsReportedWithItsAddress) {
  // Without a backup copy ahead of it, the download is the step that finds the key missing.
  auto run = Run({"nowhere.m3u8"}, "");
  EXPECT_EQ(run.out,
            "Get http://" + emulator_->DownloadDomain() + "/nowhere.m3u8: 404 Not Found\n");
  EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
