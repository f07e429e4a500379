// The survey end to end through the built program against the emulator: what
// it counts and says, what it never sends, and a job resumed from its
// checkpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "testing/config_json.h"
#include "testing/emulator_run.h"
#include "testing/program_test.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ReadFile;

constexpr char kBucket[] = "videos";

// A VOD playlist with three segments on cdn1 and its key on another host.
const std::string kVod =
    "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"https://Keys.Example.com/k1\",IV=0x1\n"
    "#EXTINF:4,\nhttp://cdn1:8080/seg/1.ts\n#EXTINF:4,\nHTTP://CDN1:8080/seg/2.ts\n"
    "#EXTINF:4,\nhttp://cdn1:8080/seg/3.ts\n#EXT-X-ENDLIST\n";
// A live one, in CR LF lines, its addresses' scheme in capitals.
const std::string kLive =
    "#EXTM3U\r\n#EXTINF:4,\r\nHTTPS://cdn2/live/1.ts\r\n#EXTINF:4,\r\nhttps://cdn2/live/2.ts\r\n";
const std::string kClean = "#EXTM3U\n#EXTINF:4,\nseg/1.ts\n#EXT-X-ENDLIST\n";
// A master playlist: an indented address is no address.
const std::string kMaster =
    "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://cdn1:8080/low.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2\n  http://cdn3/high.m3u8\n";

class Survey : public testing_support::ProgramTest {
 protected:
  Survey() : ProgramTest("unhost-survey") {}
  void Start(bool private_download = false) {
    emulator_.reset();
    emulator::Options options = testing_support::EmulatorOptions(dir_ + "/store", kBucket, {});
    options.private_download = private_download;
    testing_support::StartEmulator(options, emulator_);
  }
  void PutMixedBucket() {
    for (const auto& [key, bytes] :
         {std::pair{"a.m3u8", kVod}, std::pair{"live.m3u8", kLive}, std::pair{"clean.m3u8", kClean},
          std::pair{"master.m3u8", kMaster}}) {
      ASSERT_TRUE(emulator_->Put(kBucket, key, bytes));
    }
  }
  std::string Config(const std::string& keys) {
    ++configs_;
    auto members = testing_support::EmulatorConfigMembers(
        *emulator_, temp_.Write("keys-" + std::to_string(configs_) + ".txt", keys), "", "ak", "sk",
        kBucket);
    // No backup bucket named at all: a survey changes nothing.
    std::erase_if(members, [](const auto& member) { return member.first == "bucket_bak"; });
    return temp_.Write("config-" + std::to_string(configs_) + ".json",
                       testing_support::ConfigJson(members));
  }
  // The download address of `key`, as a failure line names it.
  std::string Address(const std::string& key) const {
    return "http://" + emulator_->DownloadDomain() + "/" + key;
  }

  std::unique_ptr<emulator::Emulator> emulator_;
  int configs_ = 0;
};

// A mixed bucket: every figure checked, per key with -v and in the report,
// for the job at the end; nothing but downloads is sent and nothing changes.
TEST_F(Survey, CountsAMixedBucketAndChangesNothing) {
  Start();
  PutMixedBucket();
  const std::string report = dir_ + "/report.jsonl";
  auto run = Run({"--survey", "-k", "-v", "--jobs", "3", "--report", report, "--summary",
                  Config("a.m3u8\nlive.m3u8\nclean.m3u8\nmissing.m3u8\nmaster.m3u8\n")});
  const std::string lines =
      "\"a.m3u8\": 4 absolute addresses (http://cdn1:8080 3, https://keys.example.com 1)\n"
      "\"live.m3u8\": 2 absolute addresses (https://cdn2 2), live\n"
      "\"clean.m3u8\": no absolute address\n"
      "\"missing.m3u8\": Get " +
      Address("missing.m3u8") +
      ": 404 Not Found\n"
      "\"master.m3u8\": 1 absolute address (http://cdn1:8080 1)\n"
      "http://cdn1:8080 4 lines in 2 keys\n"
      "https://cdn2 2 lines in 1 key\n"
      "https://keys.example.com 1 line in 1 key\n"
      "survey: 5 keys read, 3 with absolute addresses, 1 live, 1 failed\n"
      "summary: 5 keys handled, 4 surveyed, 1 failed, 3 with absolute addresses, 1 live, ";
  EXPECT_TRUE(run.out.starts_with(lines)) << run.out;
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(ReadFile(report),
            "{\"line\":1,\"key\":\"a.m3u8\",\"outcome\":\"surveyed\",\"origins\":{\"http://"
            "cdn1:8080\":3,\"https://keys.example.com\":1},\"live\":false}\n"
            "{\"line\":2,\"key\":\"live.m3u8\",\"outcome\":\"surveyed\",\"origins\":{\"https://"
            "cdn2\":2},\"live\":true}\n"
            "{\"line\":3,\"key\":\"clean.m3u8\",\"outcome\":\"surveyed\",\"origins\":{},"
            "\"live\":false}\n"
            "{\"line\":4,\"key\":\"missing.m3u8\",\"outcome\":\"failed\",\"error\":\"Get " +
                Address("missing.m3u8") +
                ": 404 Not Found\"}\n"
                "{\"line\":5,\"key\":\"master.m3u8\",\"outcome\":\"surveyed\",\"origins\":{"
                "\"http://cdn1:8080\":1},\"live\":false}\n");
  const emulator::Stats stats = emulator_->stats();
  EXPECT_EQ(stats.download.requests, 5u);
  EXPECT_EQ(stats.management.requests, 0u) << "no copy, no stat";
  EXPECT_EQ(stats.upload.requests, 0u);
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), kVod);

  // Without -v or -k: the origins of the keys read before the failure that
  // stopped the run, all the same.
  auto stopped = Run({"--survey", Config("a.m3u8\nmissing.m3u8\nlive.m3u8\n")});
  EXPECT_EQ(stopped.out, "Get " + Address("missing.m3u8") +
                             ": 404 Not Found\n"
                             "http://cdn1:8080 3 lines in 1 key\n"
                             "https://keys.example.com 1 line in 1 key\n"
                             "survey: 2 keys read, 1 with absolute addresses, 0 live, 1 failed\n");
  EXPECT_EQ(stopped.exit_code, 2);
}

// A private bucket's keys are read with signed addresses, as the rewrite reads them.
TEST_F(Survey, SignsTheDownloadsOfAPrivateBucket) {
  Start(/*private_download=*/true);
  PutMixedBucket();
  auto run = Run({"--survey", "--private", Config("live.m3u8\nclean.m3u8\n")});
  EXPECT_EQ(run.out,
            "https://cdn2 2 lines in 1 key\n"
            "survey: 2 keys read, 1 with absolute addresses, 1 live, 0 failed\n");
  EXPECT_EQ(run.exit_code, 0);
}

// A survey stopped by a failing key goes on from its checkpoint, and its end
// lines then tell the whole job, the earlier run's keys included, as one run
// over the mended bucket does.
TEST_F(Survey, ResumedFromItsCheckpointTellsTheWholeJob) {
  Start();
  PutMixedBucket();
  const std::string keys = "a.m3u8\nlive.m3u8\nmissing.m3u8\nclean.m3u8\nmaster.m3u8\n";
  const std::string config = Config(keys);
  const std::string checkpoint = dir_ + "/survey.checkpoint";
  auto first = Run({"--survey", "--jobs", "4", "--checkpoint", checkpoint, config});
  EXPECT_EQ(first.exit_code, 2);
  EXPECT_EQ(first.out, "Get " + Address("missing.m3u8") +
                           ": 404 Not Found\n"
                           "http://cdn1:8080 3 lines in 1 key\n"
                           "https://cdn2 2 lines in 1 key\n"
                           "https://keys.example.com 1 line in 1 key\n"
                           "survey: 3 keys read, 2 with absolute addresses, 1 live, 1 failed\n");
  const std::string saved = ReadFile(checkpoint);
  EXPECT_NE(saved.find("\"work\": \"survey\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"job_origin_lines:http://cdn1:8080\": 3,"), std::string::npos) << saved;

  // A rewrite cannot take the survey's checkpoint for its own.
  auto rewrite = Run({"--checkpoint", checkpoint, config});
  EXPECT_EQ(rewrite.out, "checkpoint " + checkpoint +
                             " was made for the work \"survey\", this run does \"rewrite\"\n");

  ASSERT_TRUE(emulator_->Put(kBucket, "missing.m3u8", "#EXTM3U\n#EXTINF:4,\nhttp://cdn3/1.ts\n"));
  const std::string whole =
      "http://cdn1:8080 4 lines in 2 keys\n"
      "https://cdn2 2 lines in 1 key\n"
      "http://cdn3 1 line in 1 key\n"
      "https://keys.example.com 1 line in 1 key\n"
      "survey: 5 keys read, 4 with absolute addresses, 2 live, 0 failed\n";
  const uint64_t downloads = emulator_->stats().download.requests;
  auto resumed = Run({"--survey", "--jobs", "4", "--checkpoint", checkpoint, config});
  EXPECT_EQ(resumed.out, whole);
  EXPECT_EQ(resumed.exit_code, 0);
  EXPECT_EQ(emulator_->stats().download.requests, downloads + 3) << "the first two keys not again";
  EXPECT_EQ(Run({"--survey", Config(keys)}).out, whole) << "one run over the same";

  // A finished job says its figures again, and does nothing.
  auto again = Run({"--survey", "--checkpoint", checkpoint, config});
  EXPECT_EQ(again.out, "checkpoint " + checkpoint +
                           " says this run already finished (5 keys); nothing to do. Remove it "
                           "to run again.\n" +
                           whole);
}

// With --dash a manifest is surveyed by its addresses, beside the
// playlists; one that is not well-formed fails its key as the rewrite's
// does. The checkpoint holds the job to --dash.
TEST_F(Survey, CountsAManifestsAddressesWithDash) {
  Start();
  const std::string manifest =
      "<?xml version=\"1.0\"?>\n<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
      "  <BaseURL>\n    HTTP://CDN1:8080/vod/?a=1&amp;b=2\n  </BaseURL>\n"
      "  <Period xlink:href=\"https://ads.example.com/p.xml\"/>\n"
      "  <Period><BaseURL>p/</BaseURL><AdaptationSet><SegmentTemplate "
      "media='http://cdn1:8080/vod/$Number$.m4s' initialization=\"init.mp4\"/>"
      "</AdaptationSet></Period>\n</MPD>\n";
  ASSERT_TRUE(emulator_->Put(kBucket, "a.m3u8", kVod));
  ASSERT_TRUE(emulator_->Put(kBucket, "v/a.mpd", manifest));
  ASSERT_TRUE(emulator_->Put(kBucket, "bad.mpd", "<MPD>\n<BaseURL>http://cdn1/</Period>\n"));
  const std::string keys = "a.m3u8\nv/a.mpd\nbad.mpd\n";
  const std::string checkpoint = dir_ + "/survey.checkpoint";
  const std::string config = Config(keys);
  auto run = Run({"--survey", "--dash", "-k", "-v", "--checkpoint", checkpoint, config});
  EXPECT_EQ(
      run.out,
      "\"a.m3u8\": 4 absolute addresses (http://cdn1:8080 3, https://keys.example.com 1)\n"
      "\"v/a.mpd\": 3 absolute addresses (http://cdn1:8080 2, https://ads.example.com 1)\n"
      "\"bad.mpd\": the DASH manifest is not well-formed XML at line 2, column 24: mismatched "
      "tag\n"
      "http://cdn1:8080 5 addresses in 2 keys\n"
      "https://ads.example.com 1 address in 1 key\n"
      "https://keys.example.com 1 address in 1 key\n"
      "survey: 3 keys read, 2 with absolute addresses, 0 live, 1 failed\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(ReadFile(checkpoint).find("\"work\": \"survey --dash\""), std::string::npos);
  auto without = Run({"--survey", "--checkpoint", checkpoint, config});
  EXPECT_EQ(without.out,
            "checkpoint " + checkpoint +
                " was made for the work \"survey --dash\", this run does \"survey\"\n");

  // Without --dash a manifest is read by its lines, as ever (none begins with
  // http://), and the survey says what it did not read, for the key, in the
  // report and on its end lines.
  const std::string report = dir_ + "/lines.jsonl";
  auto lines =
      Run({"--survey", "-v", "--summary", "--report", report, Config("v/a.mpd\na.m3u8\n")});
  EXPECT_TRUE(lines.out.starts_with(
      "\"v/a.mpd\": a DASH manifest; read it with --dash\n"
      "\"a.m3u8\": 4 absolute addresses (http://cdn1:8080 3, https://keys.example.com 1)\n"
      "http://cdn1:8080 3 lines in 1 key\n"
      "https://keys.example.com 1 line in 1 key\n"
      "survey: 2 keys read, 1 with absolute addresses, 0 live, 0 failed; 1 DASH manifest, read "
      "it with --dash\n"
      "summary: 2 keys handled, 2 surveyed, 0 failed, 1 with absolute addresses, 0 live, 1 DASH "
      "manifest read by its lines only, "))
      << lines.out;
  EXPECT_TRUE(ReadFile(report).starts_with(
      R"({"line":1,"key":"v/a.mpd","outcome":"surveyed","origins":{},"live":false,"dash_manifest_unread":true}
)")) << ReadFile(report);
  EXPECT_EQ(emulator_->stats().upload.requests, 0u);
}

}  // namespace
