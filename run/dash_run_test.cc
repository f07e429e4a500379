// --dash end to end: the built program against the emulator, with manifests
// and playlists side by side in one bucket.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulator/emulator.h"
#include "testing/emulator_run.h"
#include "testing/program_test.h"

namespace {

constexpr char kBucket[] = "videos";
constexpr char kBackup[] = "videos-backup";

// A manifest whose addresses are in attributes, in a text with a reference,
// and on a line of their own, which is how the line rule would see it.
constexpr char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- packaged for cdn1 -->\n"
    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n"
    "  <BaseURL>\n"
    "http://cdn1:8080/vod/?a=1&amp;b=2\n"
    "  </BaseURL>\n"
    "  <Period>\n"
    "    <AdaptationSet>\n"
    "      <SegmentTemplate media='http://cdn1/vod/$Number$.m4s' "
    "initialization=\"http://cdn1/vod/init.mp4\"/>\n"
    "    </AdaptationSet>\n"
    "  </Period>\n"
    "</MPD>\n";

constexpr char kManifestRewritten[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- packaged for cdn1 -->\n"
    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n"
    "  <BaseURL>\n"
    "/vod/?a=1&amp;b=2\n"
    "  </BaseURL>\n"
    "  <Period>\n"
    "    <AdaptationSet>\n"
    "      <SegmentTemplate media='/vod/$Number$.m4s' "
    "initialization=\"/vod/init.mp4\"/>\n"
    "    </AdaptationSet>\n"
    "  </Period>\n"
    "</MPD>\n";

constexpr char kPlaylist[] = "#EXTM3U\n#EXTINF:10,\nhttp://cdn1/seg/1.ts\n";

class DashRun : public testing_support::ProgramTest {
 protected:
  DashRun() : ProgramTest("unhost-dash") {}

  void SetUp() override {
    testing_support::StartEmulator(
        testing_support::EmulatorOptions(dir_ + "/store", kBucket, {kBackup}), emulator_);
    config_ = WriteConfig(emulator_->DownloadDomain(), emulator_->ManagementHost(),
                          emulator_->UploadHost(), kBackup);
  }

  void Put(const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(emulator_->Put(kBucket, key, bytes));
  }
  std::string Stored(const std::string& key) { return *emulator_->Get(kBucket, key); }

  std::unique_ptr<emulator::Emulator> emulator_;
  std::string config_;
};

TEST_F(DashRun, RewritesAManifestAndAPlaylistInOneRun) {
  Put("vod/a.mpd", kManifest);
  Put("vod/b.m3u8", kPlaylist);
  WriteKeys("vod/a.mpd\nvod/b.m3u8\n");
  const std::string report = dir_ + "/report.jsonl";
  auto run = Run({"--dash", "-v", "--report", report, "--checkpoint", dir_ + "/ck", config_});
  EXPECT_EQ(run.out,
            "\"vod/a.mpd\": rewritten (3 addresses changed), backup made\n"
            "\"vod/b.m3u8\": rewritten (1 line changed), backup made\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Stored("vod/a.mpd"), kManifestRewritten);
  EXPECT_EQ(Stored("vod/b.m3u8"), "#EXTM3U\n#EXTINF:10,\n/seg/1.ts\n");
  EXPECT_EQ(*emulator_->Get(kBackup, "vod/a.mpd"), kManifest);
  EXPECT_NE(testing_support::ReadFile(report).find("\"lines_changed\":3"), std::string::npos);

  // The checkpoint holds the run to --dash: a run without it is another work.
  auto other = Run({"--checkpoint", dir_ + "/ck", config_});
  EXPECT_NE(other.out.find("for the work \"rewrite --dash\", this run does \"rewrite\""),
            std::string::npos)
      << other.out;
  EXPECT_EQ(other.exit_code, 255);

  // Nothing is left to do the second time.
  auto again = Run({"--dash", "-v", config_});
  EXPECT_EQ(again.out,
            "\"vod/a.mpd\": unchanged, backup already there\n"
            "\"vod/b.m3u8\": unchanged, backup already there\n"
            "2 unchanged keys found their backups already there: an earlier run may have "
            "rewritten them, which the counts cannot tell; --verify compares each with its "
            "backup\n");
}

// Without --dash, a manifest is a body like any other: only its lines that
// begin with http:// change, as they always have.
TEST_F(DashRun, WithoutDashAManifestGetsTheLineRule) {
  Put("vod/a.mpd", kManifest);
  WriteKeys("vod/a.mpd\n");
  auto run = Run({"-v", config_});
  // The run says what the line rule left and --dash would reach: the
  // BaseURL on a line of its own is rewritten, the attributes are not.
  EXPECT_EQ(run.out,
            "\"vod/a.mpd\": rewritten (1 line changed), backup made\n"
            "left absolute: 2 addresses in 1 DASH manifest (--dash rewrites them)\n");
  std::string expected = kManifest;
  expected.replace(expected.find("http://cdn1:8080/vod/?a=1"), 16, "");
  EXPECT_EQ(Stored("vod/a.mpd"), expected);
}

// A manifest that is not well-formed, or that declares entities of its own,
// fails its key, nothing stored: it never falls back to the line rule, which
// would rewrite its line below. The run goes on with -k; -n -v shows each
// address that would change.
TEST_F(DashRun, RefusesAManifestThatIsNotWellFormedAndShowsWhatWouldChange) {
  const std::string broken = "<MPD>\n  <BaseURL>http://cdn1/a/</BaseURL>\n</Period>\n";
  const std::string entities =
      "<!DOCTYPE MPD [\n<!ENTITY h \"http://cdn1\">\n]>\n<MPD><BaseURL>&h;/a/</BaseURL>\n"
      "http://cdn1/line\n</MPD>\n";
  Put("bad.mpd", broken);
  Put("doc.mpd", entities);
  Put("a.mpd", kManifest);
  WriteKeys("bad.mpd\ndoc.mpd\na.mpd\n");
  const std::string refused =
      "\"bad.mpd\": the DASH manifest is not well-formed XML at line 3, column 3: mismatched "
      "tag; nothing stored\n"
      "\"doc.mpd\": the DASH manifest is not read at line 1, column 15: a document type "
      "declaration with an internal subset is not read (its entities could make any text mean "
      "something else); nothing stored\n";
  auto dry = Run({"--dash", "-n", "-v", "-k", config_});
  EXPECT_EQ(dry.out, refused +
                         "\"a.mpd\": 3 addresses would change\n"
                         "  before \"http://cdn1:8080/vod/?a=1&amp;b=2\"\n"
                         "  after  \"/vod/?a=1&amp;b=2\"\n"
                         "  before \"http://cdn1/vod/$Number$.m4s\"\n"
                         "  after  \"/vod/$Number$.m4s\"\n"
                         "  before \"http://cdn1/vod/init.mp4\"\n"
                         "  after  \"/vod/init.mp4\"\n");
  EXPECT_EQ(dry.exit_code, 2);

  auto run = Run({"--dash", "-k", config_});
  EXPECT_EQ(run.out, refused);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(Stored("bad.mpd"), broken);
  EXPECT_EQ(Stored("doc.mpd"), entities);
  EXPECT_EQ(Stored("a.mpd"), kManifestRewritten);
}

// --dash --relative on a nested key: each address leads from the base it
// resolves against, the manifest's own address the outermost; under a base
// on a host left alone (https here) an address stays as it is.
TEST_F(DashRun, MakesAManifestsAddressesRelativeToTheirBases) {
  const std::string manifest =
      "<MPD>\n"
      "  <BaseURL>http://cdn1/vod/show/</BaseURL>\n"
      "  <Period>\n"
      "    <BaseURL>http://cdn1/vod/show/p1/</BaseURL>\n"
      "    <AdaptationSet><SegmentTemplate media=\"http://cdn1/vod/show/p1/v/$Number$.m4s\" "
      "initialization=\"http://cdn2/vod/common/init.mp4\"/></AdaptationSet>\n"
      "  </Period>\n"
      "  <Period>\n"
      "    <BaseURL>https://keep.example.com/x/</BaseURL>\n"
      "    <SegmentList><SegmentURL media=\"http://cdn1/x/1.m4s\"/></SegmentList>\n"
      "  </Period>\n"
      "</MPD>\n";
  Put("vod/show/a.mpd", manifest);
  Put("vod/show/b.m3u8", "#EXTM3U\n#EXTINF:10,\nhttp://cdn1/vod/seg/1.ts\n");
  WriteKeys("vod/show/a.mpd\nvod/show/b.m3u8\n");
  auto run = Run({"--dash", "--relative", "-v", config_});
  EXPECT_EQ(run.out,
            "\"vod/show/a.mpd\": rewritten (4 addresses changed), backup made\n"
            "\"vod/show/b.m3u8\": rewritten (1 line changed), backup made\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Stored("vod/show/a.mpd"),
            "<MPD>\n"
            "  <BaseURL>./</BaseURL>\n"
            "  <Period>\n"
            "    <BaseURL>p1/</BaseURL>\n"
            "    <AdaptationSet><SegmentTemplate media=\"v/$Number$.m4s\" "
            "initialization=\"../../common/init.mp4\"/></AdaptationSet>\n"
            "  </Period>\n"
            "  <Period>\n"
            "    <BaseURL>https://keep.example.com/x/</BaseURL>\n"
            "    <SegmentList><SegmentURL media=\"http://cdn1/x/1.m4s\"/></SegmentList>\n"
            "  </Period>\n"
            "</MPD>\n");
  EXPECT_EQ(Stored("vod/show/b.m3u8"), "#EXTM3U\n#EXTINF:10,\n../seg/1.ts\n");
}

// A template that each Representation resolves against a BaseURL of its own
// cannot be made relative to one base: the key fails and keeps its bytes.
TEST_F(DashRun, LeavesAManifestWhoseInheritedTemplateMeetsDeeperBases) {
  const std::string manifest =
      "<MPD><Period><AdaptationSet>"
      "<SegmentTemplate media=\"http://cdn1/vod/v/$Number$.m4s\"/>"
      "<Representation id=\"1\"><BaseURL>http://cdn1/vod/v/720/</BaseURL></Representation>"
      "</AdaptationSet></Period></MPD>\n";
  Put("vod/a.mpd", manifest);
  WriteKeys("vod/a.mpd\n");
  auto run = Run({"--dash", "--relative", config_});
  EXPECT_EQ(run.out,
            "\"vod/a.mpd\": the DASH manifest has segment addresses that levels below them "
            "resolve against BaseURLs of their own, which --relative cannot follow; nothing "
            "stored\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(Stored("vod/a.mpd"), manifest);
  auto plain = Run({"--dash", config_});
  EXPECT_EQ(plain.exit_code, 0) << "without --relative every address is rewritten as it stands";
}

TEST_F(DashRun, ListsKeysOfEverySuffixGiven) {
  for (const std::string key : {"a.mpd", "b.m3u8", "c.ts", "d.mpd.bak"}) Put(key, "x");
  const std::string config =
      temp_.Write("listing.json", testing_support::ConfigJson({
                                      {"domain", emulator_->DownloadDomain()},
                                      {"access_key", "ak"},
                                      {"secret_key", "sk"},
                                      {"bucket", kBucket},
                                      {"keys_file_loc", temp_.Path("keys.txt")},
                                      {"listing_host", emulator_->ListingHost()},
                                  }));
  // With --dash the default keeps a DASH bucket's manifests too; --suffix
  // still says exactly which keys to keep.
  const struct {
    std::vector<std::string> args;
    std::string listed;
  } cases[] = {
      {{"--list-keys", "-", "--suffix", ".m3u8", "--suffix", ".mpd"}, "a.mpd\nb.m3u8\n"},
      {{"--list-keys", "-", "--dash"}, "a.mpd\nb.m3u8\n"},
      {{"--list-keys", "-"}, "b.m3u8\n"},
      {{"--dash", "--list-keys", "-", "--suffix", ".ts"}, "c.ts\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(config);
    auto run = Run(args);
    EXPECT_EQ(run.out, c.listed);
    EXPECT_EQ(run.exit_code, 0);
  }
}

}  // namespace

// A dynamic manifest is live: --skip-live downloads it and nothing else, with
// --dash or without, and the survey counts it live.
TEST_F(DashRun, SkipLiveLeavesADynamicManifest) {
  std::string live = kManifest;
  live.replace(live.find("type=\"static\""), 13, "type=\"dynamic\"");
  Put("vod/live.mpd", live);
  Put("vod/a.mpd", kManifest);
  WriteKeys("vod/live.mpd\nvod/a.mpd\n");
  for (const bool dash : {true, false}) {
    SCOPED_TRACE(dash ? "--dash" : "without --dash");
    std::vector<std::string> args = {"--skip-live", "-v", config_};
    if (dash) args.insert(args.begin(), "--dash");
    auto run = Run(args);
    EXPECT_TRUE(run.out.starts_with("\"vod/live.mpd\": skipped, live playlist\n")) << run.out;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(Stored("vod/live.mpd"), live);
    EXPECT_FALSE(emulator_->Get(kBackup, "vod/live.mpd"));
  }
  EXPECT_EQ(Stored("vod/a.mpd"), kManifestRewritten);
  auto survey = Run({"--survey", "--dash", "-v", config_});
  EXPECT_TRUE(survey.out.starts_with(
      "\"vod/live.mpd\": 3 absolute addresses (http://cdn1 2, http://cdn1:8080 1), live\n"))
      << survey.out;
}
