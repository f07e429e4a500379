// The rewrite's reach, end to end through the built program against the
// emulator: private buckets, the rewrite options, live playlists left alone,
// and the record a checkpoint keeps of them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "emulator/emulator.h"
#include "testing/config_json.h"
#include "testing/emulator_run.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ReadFile;

// Start creates this bucket and kBackup in the emulator together, but a run knows of the backup
// only when Config is given "bucket_bak". That is why the plain runs below report "no backup
// bucket".
constexpr char kBucket[] = "videos";
constexpr char kBackup[] = "videos-backup";

// Each test starts an emulator, puts playlists into it, writes a configuration that points at it
// and runs the built program as a separate process. Results are judged by the printed output, the
// exit code, the bytes left in the buckets and the emulator's request counts. Start has to come
// first, since Config and the tests dereference emulator_.
class RewriteReach : public ::testing::Test {
 protected:
  void Start(bool private_download) {
    // The counter gives each start its own store directory, store-1, store-2 and so on, so a test
    // that starts the emulator again does not meet the objects of the round before.
    emulator::Options options = testing_support::EmulatorOptions(
        dir_ + "/store-" + std::to_string(++started_), kBucket, {kBackup});
    options.private_download = private_download;
    testing_support::StartEmulator(options, emulator_);
  }
  // Writes the key list and the configuration under fixed names and returns the configuration's
  // path. Call it after Start, because the hosts come from the running emulator, and finish the
  // runs of one key list before asking for the next.
  std::string Config(const std::string& keys,
                     std::vector<std::pair<std::string, std::string>> more = {}) {
    // The secret key is left out on purpose of the members: Run hands it over in the environment.
    std::vector<std::pair<std::string, std::string>> members = {
        {"domain", emulator_->DownloadDomain()},
        {"access_key", "ak"},
        {"bucket", kBucket},
        {"keys_file_loc", temp_.Write("keys.txt", keys)},
        {"management_host", emulator_->ManagementHost()},
        {"listing_host", emulator_->ListingHost()},
        {"upload_host", emulator_->UploadHost()}};
    // Extra members are appended and do not replace the ones above, so pass only names that are
    // not already in the list.
    members.insert(members.end(), more.begin(), more.end());
    std::string json = testing_support::ConfigJson(members);
    // The one member that is not a string.
    if (const size_t at = json.find(R"("private":"true")"); at != std::string::npos) {
      // The 16 is the length of "private":"true" with its quotes and colon: 9 + 1 + 6. The quoted
      // word becomes a bare JSON true, and the rest of the text stays as it was.
      json.replace(at, 16, R"("private":true)");
    }
    return temp_.Write("config.json", json);
  }
  testing_support::ProgramRun Run(const std::vector<std::string>& args,
                                  std::vector<std::pair<std::string, std::string>> env = {
                                      {"UNHOST_SECRET_KEY", "sk"}}) {
    // Even failing runs must leave standard error empty, so the tests look for error messages in
    // run.out.
    auto run = testing_support::RunProgram(UNHOST_BINARY, args, env);
    EXPECT_EQ(run.err, "");
    return run;
  }

  // The --skip-live case, with or without --overlap.
  void SkipLive(bool overlap);

  // The order of these members matters: dir_ is initialized from temp_, and emulator_, declared
  // after both, is destroyed before the directory that holds its store.
  const testing_support::TempDir temp_{"unhost-reach"};
  const std::string dir_ = temp_.path();
  std::unique_ptr<emulator::Emulator> emulator_;
  int started_ = 0;
};

// A private bucket's domain serves only signed addresses: --private signs
// them (the secret here from the environment), and the token shows nowhere.
TEST_F(RewriteReach, PrivateBucketsAreReadWithSignedAddresses) {
  Start(true);
  ASSERT_TRUE(emulator_->Put(kBucket, "a.m3u8", "#EXTM3U\nhttp://cdn1/seg/1.ts\n"));
  const std::string config = Config("a.m3u8\nmissing.m3u8\n");
  const std::string origin = "http://" + emulator_->DownloadDomain();

  // An anonymous download refused says what to try, in every run and in --check.
  const std::string refused =
      "Get " + origin + "/a.m3u8: 401 Unauthorized (a private bucket? try --private)";
  // Without -k the run ends at the first key that fails, so the output is one line and
  // missing.m3u8 is never mentioned. Only keep-going output puts the key's name before such a
  // message.
  auto anonymous = Run({config});
  EXPECT_EQ(anonymous.out, refused + "\n");
  // Exit code 2 marks a run that started its work and had a key fail; 255, seen in later tests,
  // marks a run refused before its work began.
  EXPECT_EQ(anonymous.exit_code, 2);
  auto hinted = Run({"-v", config});
  EXPECT_EQ(hinted.out,
            "no backup bucket: playlists are rewritten without backups\n" + refused + "\n");
  auto checked = Run({"--check", config});
  // The check prints more after the refusal, which this test does not pin down, so it searches for
  // the fixed part instead of comparing the whole output.
  EXPECT_NE(checked.out.find("check download domain: " + refused + ": "), std::string::npos)
      << checked.out;

  const std::string report = dir_ + "/report.jsonl";
  // With -k both keys get their turn: a.m3u8 is rewritten and missing.m3u8 fails with a 404, hence
  // exit code 2 beside a stored result.
  auto signed_run = Run({"--private", "-k", "-v", "--report", report, config});
  EXPECT_EQ(signed_run.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), "#EXTM3U\n/seg/1.ts\n");
  // The missing key's message names its address, with the token hidden.
  const std::string expected_failure = "\"missing.m3u8\": Get " + origin + "/missing.m3u8?e=";
  // The value after ?e= is not known to the test, so the message is matched in two pieces, one on
  // each side of it.
  ASSERT_NE(signed_run.out.find(expected_failure), std::string::npos) << signed_run.out;
  EXPECT_NE(signed_run.out.find("&token=***: 404 Not Found\n"), std::string::npos)
      << signed_run.out;
  // The access key set in Config followed by a colon would betray a printed token. The report file
  // is searched as well as the output, since either could carry the address.
  for (const std::string& shown : {signed_run.out, ReadFile(report)}) {
    EXPECT_EQ(shown.find("ak:"), std::string::npos) << shown;
  }

  // A configuration may ask for it too.
  ASSERT_TRUE(emulator_->Put(kBucket, "a.m3u8", "#EXTM3U\nhttp://cdn1/seg/2.ts\n"));
  // No --private here: only the configuration asks for signing. The object was just stored again
  // with seg/2.ts, so the result of the signed run above cannot pass for this one.
  auto by_config = Run({Config("a.m3u8\n", {{"private", "true"}})});
  EXPECT_EQ(by_config.out, "");
  EXPECT_EQ(by_config.exit_code, 0);
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), "#EXTM3U\n/seg/2.ts\n");
}

// Every key would meet a private bucket's refusal of an anonymous download:
// a --keep-going run stops after the first key, before the others are backed
// up, and says what to try.
TEST_F(RewriteReach, ARefusedDownloadStopsAKeepGoingRun) {
  Start(true);
  for (const std::string key : {"a.m3u8", "b.m3u8", "c.m3u8"}) {
    ASSERT_TRUE(emulator_->Put(kBucket, key, "#EXTM3U\nhttp://cdn1/seg/1.ts\n"));
  }
  // A backup bucket is configured so that the copies show how far the run got.
  auto run = Run({"-k", Config("a.m3u8\nb.m3u8\nc.m3u8\n", {{"bucket_bak", kBackup}})});
  EXPECT_EQ(run.out, "\"a.m3u8\": Get http://" + emulator_->DownloadDomain() +
                         "/a.m3u8: 401 Unauthorized (a private bucket? try --private)\n"
                         "stopping: the domain refused the download (401 Unauthorized); a "
                         "private bucket? run again with --private\n");
  EXPECT_EQ(run.exit_code, 2);
  // Without --skip-live the copy is made before the download, so the first key already has its
  // backup when its download is refused.
  EXPECT_TRUE(emulator_->Get(kBackup, "a.m3u8"));
  for (const std::string key : {"b.m3u8", "c.m3u8"}) {
    EXPECT_FALSE(emulator_->Get(kBackup, key)) << key << ": no later key is touched";
  }
  // One request in all: the refusal is neither retried nor met again by another key.
  EXPECT_EQ(emulator_->stats().download.requests, 1u);
}

// Every option at once over the tags and lines of a real migration; a dry run
// shows the tag lines before and after like any other.
TEST_F(RewriteReach, OptionsReachHttpsHostsAndTags) {
  Start(false);
  const std::string before =
      "#EXTM3U\n"
      "#EXT-X-MAP:URI=\"http://old.example.com/init.mp4\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example.com/k1\",IV=0x1\n"
      "#EXTINF:4.0,\n"
      "https://cdn1.example.com:8443/seg/1.m4s\n"
      "http://other.host/seg/2.m4s\n"
      "HTTP://cdn1.example.com/seg/3.m4s\n";
  const std::string after =
      "#EXTM3U\n"
      "#EXT-X-MAP:URI=\"https://new.example.net/v/init.mp4\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://new.example.net/v/k1\",IV=0x1\n"
      "#EXTINF:4.0,\n"
      "https://new.example.net/v/seg/1.m4s\n"
      "http://other.host/seg/2.m4s\n"
      "HTTP://cdn1.example.com/seg/3.m4s\n";
  ASSERT_TRUE(emulator_->Put(kBucket, "fmp4.m3u8", before));
  const std::string config = Config("fmp4.m3u8\n");
  const std::vector<std::string> options = {"--schemes",      "http,https",
                                            "--host",         "*.example.com",
                                            "--replace-with", "https://new.example.net/v",
                                            "--tags"};
  std::vector<std::string> dry = options;
  // The dry run has to come before the real one, which changes the object and would leave nothing
  // to show.
  dry.insert(dry.end(), {"-n", "-v", config});
  auto shown = Run(dry);
  EXPECT_EQ(
      shown.out,
      "no backup bucket: playlists are rewritten without backups\n"
      "\"fmp4.m3u8\": 3 lines would change\n"
      "  before \"#EXT-X-MAP:URI=\\\"http://old.example.com/init.mp4\\\"\"\n"
      "  after  \"#EXT-X-MAP:URI=\\\"https://new.example.net/v/init.mp4\\\"\"\n"
      "  before \"#EXT-X-KEY:METHOD=AES-128,URI=\\\"https://keys.example.com/k1\\\",IV=0x1\"\n"
      "  after  \"#EXT-X-KEY:METHOD=AES-128,URI=\\\"https://new.example.net/v/k1\\\",IV=0x1\"\n"
      "  before \"https://cdn1.example.com:8443/seg/1.m4s\"\n"
      "  after  \"https://new.example.net/v/seg/1.m4s\"\n");
  // Reading the object back proves that -n stored nothing, whatever it printed.
  EXPECT_EQ(emulator_->Get(kBucket, "fmp4.m3u8"), before);

  std::vector<std::string> real = options;
  real.push_back(config);
  auto run = Run(real);
  // Without -v a run in which all goes well is silent.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(emulator_->Get(kBucket, "fmp4.m3u8"), after);
}

// A checkpoint holds a run to the rewrite it was made with.
TEST_F(RewriteReach, CheckpointRefusesOtherRewriteOptions) {
  Start(false);
  ASSERT_TRUE(emulator_->Put(kBucket, "a.m3u8", "#EXTM3U\nhttp://cdn1/seg/1.ts\n"));
  const std::string checkpoint = dir_ + "/run.checkpoint";
  const std::string config = Config("a.m3u8\nmissing.m3u8\n");
  // The missing key ends this run with 2, after the checkpoint has recorded its work as "rewrite
  // --tags".
  ASSERT_EQ(Run({"--tags", "--checkpoint", checkpoint, config}).exit_code, 2);
  // Same key list and configuration, so only the options can cause the refusal. The option is
  // given as --schemes=http,https and the message shows it with a space: the work is described in
  // one form, however it was typed.
  auto other = Run({"--checkpoint", checkpoint, "--schemes=http,https", config});
  EXPECT_EQ(other.out, "checkpoint " + checkpoint +
                           " was made for the work \"rewrite --tags\", this run does \"rewrite "
                           "--schemes http,https\"\n");
  EXPECT_EQ(other.exit_code, 255);
}

// Malformed rewrite options are usage errors: nothing is read or contacted.
TEST_F(RewriteReach, MalformedOptionsContactNothing) {
  // The emulator runs although no request is expected, because Config needs its hosts and the
  // counts at the end need something to count.
  Start(false);
  const std::string config = Config("a.m3u8\n");
  // The first seven rows hold one unusable value each: a wrong scheme, a trailing slash, no host,
  // a space, a query, an unknown scheme and an empty host. The last three combine options that
  // exclude each other.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--replace-with", "ftp://new", config},
                                             {"--replace-with=https://new/", config},
                                             {"--replace-with", "https://", config},
                                             {"--replace-with", "https://new host", config},
                                             {"--replace-with", "https://new?x", config},
                                             {"--schemes", "gopher", config},
                                             {"--host", "", config},
                                             {"--tags", "--restore", config},
                                             {"--relative", "--replace-with", "//n", config},
                                             {"--skip-live", "--restore", config}}) {
    // Reads two arguments, so a new row needs at least two entries; the configuration path counts
    // as one.
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto run = Run(args);
    EXPECT_EQ(run.exit_code, 255);
    // Only the frame of the message is fixed here, the program's name before it and the usage line
    // after it. The wording between them may change without breaking this test.
    EXPECT_TRUE(run.out.starts_with("unhost: ")) << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "\nusage: unhost [options] <config_file_path> (unhost --help lists the options)\n"))
        << run.out;
  }
  // Checked once after the loop, so a single request from any row would show.
  const auto stats = emulator_->stats();
  EXPECT_EQ(stats.download.requests + stats.management.requests + stats.upload.requests, 0u);
}

// --relative: each key's addresses lead from its own directory, as the
// download address encodes it, in lines and tags alike.
TEST_F(RewriteReach, RelativeAddressesLeadFromEachKeysDirectory) {
  Start(false);
  // From vod/a/, /vod/a/seg/1.ts becomes seg/1.ts, /vod/b/1.ts climbs one level to ../b/1.ts,
  // /top.ts climbs two, and the directory itself becomes ./ rather than an empty line. Key "a
  // b/k.m3u8" has the directory a%20b in its address, so the address with a raw space counts as
  // another directory and gets ../ in front. In seg/x:1.ts the colon follows a slash and cannot be
  // read as the end of a scheme. Queries, fragments and CRLF line ends are kept.
  const struct {
    std::string key, before, after;
  } playlists[] = {
      {"vod/a/index.m3u8",
       "#EXTM3U\n#EXT-X-MAP:URI=\"http://cdn1/vod/a/init.mp4\"\n#EXTINF:4,\n"
       "http://cdn1/vod/a/seg/1.ts\nhttp://cdn1/vod/b/1.ts?t=2#x\nhttps://cdn1/top.ts\n"
       "http://cdn1/vod/a/\nhttp://other/vod/a/2.ts\n",
       "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n"
       "seg/1.ts\n../b/1.ts?t=2#x\n../../top.ts\n./\nhttp://other/vod/a/2.ts\n"},
      {"a b/k.m3u8", "#EXTM3U\r\nhttp://cdn1/a%20b/seg.ts\r\nhttp://cdn1/a b/seg.ts\r\n",
       "#EXTM3U\r\nseg.ts\r\n../a b/seg.ts\r\n"},
      {"top.m3u8", "#EXTM3U\nhttp://cdn1/seg/x:1.ts\nhttp://cdn1\n", "#EXTM3U\nseg/x:1.ts\n./\n"},
  };
  std::string keys;
  for (const auto& p : playlists) {
    ASSERT_TRUE(emulator_->Put(kBucket, p.key, p.before));
    keys += p.key + "\n";
  }
  const std::string config = Config(keys);
  const std::vector<std::string> options = {"--relative", "--schemes", "http,https",
                                            "--host",     "cdn1",      "--tags"};

  std::vector<std::string> dry = options;
  dry.insert(dry.end(), {"-n", "-v", config});
  auto shown = Run(dry);
  EXPECT_NE(shown.out.find("\"top.m3u8\": 2 lines would change\n"
                           "  before \"http://cdn1/seg/x:1.ts\"\n  after  \"seg/x:1.ts\"\n"
                           "  before \"http://cdn1\"\n  after  \"./\"\n"),
            std::string::npos)
      << shown.out;
  // The index counts on top.m3u8 staying third in the table.
  EXPECT_EQ(emulator_->Get(kBucket, "top.m3u8"), playlists[2].before);

  std::vector<std::string> real = options;
  real.push_back(config);
  auto run = Run(real);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  for (const auto& p : playlists) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(emulator_->Get(kBucket, p.key), p.after);
  }
}

// --skip-live: a live playlist is downloaded and nothing else, a playlist
// that needs no change is not stored and so not copied, and every other key
// is backed up and rewritten as without it; the download now comes before the
// copy. The same with --overlap.
TEST_F(RewriteReach, SkipLiveLeavesLivePlaylistsToTheirPackager) {
  // SkipLive returns void, as the ASSERT macros require, and a failed ASSERT leaves only that
  // call, so the other mode is still tried.
  for (const bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "--overlap" : "one exchange at a time");
    SkipLive(overlap);
  }
}

// Runs one set of playlists through three configurations on one emulator: --skip-live with a
// report, --skip-live with --verify, and no option at all. The later runs rely on live.m3u8 still
// being untouched.
void RewriteReach::SkipLive(bool overlap) {
  Start(false);
  // Live because it has segments but neither #EXT-X-ENDLIST nor a VOD type.
  const std::string live = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:4,\nhttp://cdn1/7.ts\n";
  const std::string vod = "#EXTM3U\n#EXTINF:4,\nhttp://cdn1/1.ts\n#EXT-X-ENDLIST\n";
  // Has no #EXT-X-ENDLIST; the VOD type alone keeps it from counting as live.
  const std::string typed = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4,\nhttp://cdn1/2.ts\n";
  // Finished, and its one address already has no host, so there is nothing to rewrite.
  const std::string clean = "#EXTM3U\n#EXTINF:4,\n/3.ts\n#EXT-X-ENDLIST\n";
  ASSERT_TRUE(emulator_->Put(kBucket, "live.m3u8", live));
  ASSERT_TRUE(emulator_->Put(kBucket, "vod.m3u8", vod));
  ASSERT_TRUE(emulator_->Put(kBucket, "typed.m3u8", typed));
  ASSERT_TRUE(emulator_->Put(kBucket, "clean.m3u8", clean));
  const std::string config = Config("live.m3u8\nvod.m3u8\ntyped.m3u8\nclean.m3u8\nmissing.m3u8\n",
                                    {{"bucket_bak", kBackup}});
  const std::string report = dir_ + "/report.jsonl";

  std::vector<std::string> args = {"--skip-live", "-k", "-v", "--summary", "--report", report};
  if (overlap) args.push_back("--overlap");
  args.push_back(config);
  // The lines are expected in the order of the key file with --overlap too. In the summary the
  // five keys split into 2 rewritten, 1 unchanged, 1 skipped and 1 failed; the text after the
  // backup counts is not compared.
  auto run = Run(args);
  const std::string origin = "http://" + emulator_->DownloadDomain();
  // The missing key fails at its download: without --skip-live its copy,
  // made first, would have failed instead.
  EXPECT_TRUE(
      run.out.starts_with("\"live.m3u8\": skipped, live playlist\n"
                          "\"vod.m3u8\": rewritten (1 line changed), backup made\n"
                          "\"typed.m3u8\": rewritten (1 line changed), backup made\n"
                          "\"clean.m3u8\": unchanged, no backup needed\n"
                          "\"missing.m3u8\": Get " +
                          origin +
                          "/missing.m3u8: 404 Not Found\n"
                          "left absolute: 1 address in 1 skipped live key (--skip-live left it)\n"
                          "summary: 5 keys handled, 2 rewritten, 1 unchanged, 1 skipped, "
                          "1 failed, 2 backups made, 0 backups already there, "))
      << run.out;
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "live.m3u8"), live);
  EXPECT_FALSE(emulator_->Get(kBackup, "live.m3u8"));
  EXPECT_FALSE(emulator_->Get(kBackup, "missing.m3u8"));
  // The backups must hold the bytes from before the rewrite, which shows that the copy, though now
  // after the download, still comes before the upload.
  EXPECT_EQ(emulator_->Get(kBackup, "vod.m3u8"), vod);
  EXPECT_EQ(emulator_->Get(kBackup, "typed.m3u8"), typed);
  EXPECT_FALSE(emulator_->Get(kBackup, "clean.m3u8")) << "a playlist not stored needs no backup";
  EXPECT_EQ(emulator_->Get(kBucket, "vod.m3u8"), "#EXTM3U\n#EXTINF:4,\n/1.ts\n#EXT-X-ENDLIST\n");
  const auto stats = emulator_->stats();
  // All five keys are downloaded, the missing one included, because liveness can only be judged
  // from the content.
  EXPECT_EQ(stats.download.requests, 5u);
  EXPECT_EQ(stats.management.requests, 2u) << "one copy for each key that is stored";
  EXPECT_EQ(stats.upload.requests, 2u);
  const std::string lines = ReadFile(report);
  // The skipped key has the same size before and after, and its backup is "off" although a backup
  // bucket is configured.
  EXPECT_NE(lines.find(R"({"line":1,"key":"live.m3u8","outcome":"skipped","reason":"live",)"
                       R"("lines_changed":0,"bytes_before":)" +
                       std::to_string(live.size()) + R"(,"bytes_after":)" +
                       std::to_string(live.size()) + R"(,"backup":"off","attempts":1})" + "\n"),
            std::string::npos)
      << lines;

  // --verify's comparisons follow the copy that now follows the download.
  ASSERT_TRUE(emulator_->Put(kBucket, "vod2.m3u8", vod));
  std::vector<std::string> verify_args = {"--skip-live", "--verify", "-v"};
  if (overlap) verify_args.push_back("--overlap");
  // vod2.m3u8 is a new key because vod.m3u8 was rewritten above and would now count as unchanged.
  verify_args.push_back(Config("vod2.m3u8\nlive.m3u8\n", {{"bucket_bak", kBackup}}));
  auto verified = Run(verify_args);
  EXPECT_EQ(verified.out,
            "\"vod2.m3u8\": rewritten (1 line changed), verified, backup made\n"
            "\"live.m3u8\": skipped, live playlist\n"
            "left absolute: 1 address in 1 skipped live key (--skip-live left it)\n");
  EXPECT_EQ(verified.exit_code, 0);
  EXPECT_EQ(emulator_->Get(kBackup, "vod2.m3u8"), vod);

  // Without the option a live playlist is rewritten like any other.
  auto plain = Run({Config("live.m3u8\n", {{"bucket_bak", kBackup}})});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(emulator_->Get(kBucket, "live.m3u8"),
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:4,\n/7.ts\n");
  // This backup comes from the plain run: the first run was shown to leave none.
  EXPECT_EQ(emulator_->Get(kBackup, "live.m3u8"), live);
}

// A checkpoint holds a run to --relative and --skip-live as to the other
// options of its work.
TEST_F(RewriteReach, CheckpointRecordsRelativeAndSkipLive) {
  Start(false);
  ASSERT_TRUE(emulator_->Put(kBucket, "a.m3u8", "#EXTM3U\nhttp://cdn1/seg/1.ts\n"));
  const std::string checkpoint = dir_ + "/run.checkpoint";
  const std::string config = Config("a.m3u8\nmissing.m3u8\n");
  ASSERT_EQ(Run({"--relative", "--skip-live", "--checkpoint", checkpoint, config}).exit_code, 2);
  // The checkpoint names both options in its work, which the comparisons below depend on.
  EXPECT_NE(ReadFile(checkpoint).find("rewrite --relative --skip-live"), std::string::npos);
  // Dropping either option, or both, is a different work. An empty option list is recorded as
  // plain "rewrite".
  for (const auto& [args, work] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--relative"}, "rewrite --relative"},
           {{"--skip-live"}, "rewrite --skip-live"},
           {{}, "rewrite"}}) {
    SCOPED_TRACE(work);
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--checkpoint", checkpoint, config});
    auto other = Run(all);
    EXPECT_EQ(other.out, "checkpoint " + checkpoint +
                             " was made for the work \"rewrite --relative --skip-live\", this run "
                             "does \"" +
                             work + "\"\n");
    EXPECT_EQ(other.exit_code, 255);
  }
  // The same options go on from it.
  auto same = Run({"--skip-live", "--checkpoint", checkpoint, "--relative", config});
  // missing.m3u8 is still missing, so going on ends with 2 again; a refusal would have been 255.
  EXPECT_EQ(same.exit_code, 2);
  // The address has no leading slash, which is the mark of --relative. The playlist has no
  // #EXT-X-ENDLIST but no #EXTINF either, and --skip-live does not take it for live.
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), "#EXTM3U\nseg/1.ts\n");
}

}  // namespace

// What a run leaves absolute that an option would reach is said in one line
// at its end, where the run reports (-v, --summary, a dry run), naming the
// option; a run that reports nothing still prints nothing, and a job's
// checkpoint keeps the figures for its later legs.
TEST_F(RewriteReach, TheEndSaysWhatStaysAbsolute) {
  // Three tag URIs, of which a default run counts the two http ones. The https one is counted only
  // when --schemes admits it.
  const std::string fmp4 =
      "#EXTM3U\n#EXT-X-MAP:URI=\"http://cdn1/init.mp4\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"http://keys.cdn1/k1\",IV=0x1\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.cdn1/k2\"\n#EXTINF:4,\nhttp://cdn1/1.m4s\n"
      "#EXT-X-ENDLIST\n";
  const std::string master =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"http://other/en.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
  const std::string live = "#EXTM3U\n#EXTINF:4,\nhttp://cdn1/7.ts\nhttp://cdn1/8.ts\n";
  const std::string manifest =
      "<MPD><BaseURL>http://cdn1/v/</BaseURL><Period><AdaptationSet><SegmentTemplate "
      "media=\"http://cdn1/v/$Number$.m4s\"/></AdaptationSet></Period></MPD>\n";
  // A URI is counted only if the run's other options would let it through. fmp4 and master give 2
  // + 1 = 3 by default, but 1 with --host=cdn1, since keys.cdn1 and other do not match. With
  // --tags alone no closing line appears, though the https key URI stays, and the last line is
  // then the one for master.m3u8.
  const struct {
    std::vector<std::string> options;
    std::string keys;
    std::string last;  // the run's last line, or "" for a run that prints nothing
  } cases[] = {
      {{}, "fmp4.m3u8\nmaster.m3u8\n", ""},
      {{"-v"}, "fmp4.m3u8\nmaster.m3u8\n", "left absolute: 3 tag URIs (--tags rewrites them)"},
      {{"-n"}, "master.m3u8\n", "left absolute: 1 tag URI (--tags rewrites it)"},
      {{"-v", "--schemes=http,https"},
       "fmp4.m3u8\n",
       "left absolute: 3 tag URIs (--tags rewrites them)"},
      {{"-v", "--host=cdn1"},
       "fmp4.m3u8\nmaster.m3u8\n",
       "left absolute: 1 tag URI (--tags rewrites it)"},
      {{"-v", "--tags"},
       "fmp4.m3u8\nmaster.m3u8\n",
       "\"master.m3u8\": rewritten (1 line changed), "
       "backup made"},
      {{"-v", "--dash"}, "a.mpd\n", "\"a.mpd\": rewritten (2 addresses changed), backup made"},
      {{"-v"},
       "a.mpd\nlive.m3u8\n",
       "left absolute: 2 addresses in 1 DASH manifest (--dash rewrites them)"},
      {{"-v", "--skip-live", "--tags"},
       "live.m3u8\nfmp4.m3u8\nmaster.m3u8\na.mpd\n",
       "left absolute: 2 addresses in 1 DASH manifest (--dash rewrites them), 2 addresses in 1 "
       "skipped live key (--skip-live left them)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    SCOPED_TRACE(::testing::PrintToString(args) + " over " + c.keys);
    // Each case needs unchanged playlists, since the one before may have rewritten them.
    Start(false);  // a bucket of its own, without backups
    // std::pair deduces const char* from each literal, so keys of different lengths still give one
    // element type, which a braced list needs.
    for (const auto& [key, bytes] : {std::pair{"fmp4.m3u8", fmp4}, std::pair{"master.m3u8", master},
                                     std::pair{"live.m3u8", live}, std::pair{"a.mpd", manifest}}) {
      ASSERT_TRUE(emulator_->Put(kBucket, key, bytes));
    }
    args.push_back(Config(c.keys, {{"bucket_bak", kBackup}}));
    auto run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    if (c.last.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      ASSERT_TRUE(run.out.ends_with("\n")) << run.out;
      const std::string body = run.out.substr(0, run.out.size() - 1);
      // If the output is a single line, rfind gives npos, and npos + 1 wraps to 0, so the whole
      // line is compared.
      EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last) << run.out;
    }
  }

  // The first leg of a job reports nothing, and its checkpoint keeps what it
  // left; the next leg tells the whole job's, before its summary.
  const std::string checkpoint = dir_ + "/left.checkpoint";
  Start(false);
  ASSERT_TRUE(emulator_->Put(kBucket, "fmp4.m3u8", fmp4));
  ASSERT_TRUE(emulator_->Put(kBucket, "master.m3u8", master));
  // The key list holds only fmp4.m3u8, whose two http tag URIs are the figure looked for in the
  // checkpoint.
  auto first = Run({"--checkpoint", checkpoint, Config("fmp4.m3u8\n", {{"bucket_bak", kBackup}})});
  EXPECT_EQ(first.out, "");
  EXPECT_NE(ReadFile(checkpoint).find("\"job_left_tag_addresses\": 2"), std::string::npos)
      << ReadFile(checkpoint);
  // The list has grown by master.m3u8. The total must be 2 from the checkpoint plus 1 from this
  // leg; 1 would mean the earlier leg was forgotten, and 5 that fmp4.m3u8 was counted twice.
  auto second = Run({"--checkpoint", checkpoint, "--summary",
                     Config("fmp4.m3u8\nmaster.m3u8\n", {{"bucket_bak", kBackup}})});
  EXPECT_TRUE(second.out.starts_with("left absolute: 3 tag URIs (--tags rewrites them)\nsummary: "))
      << second.out;
  // Both keys are finished by now, and the job's total is still told, unchanged at 3. The newline
  // at the front of the expected text requires some output before that line.
  auto finished = Run({"--checkpoint", checkpoint, "-v",
                       Config("fmp4.m3u8\nmaster.m3u8\n", {{"bucket_bak", kBackup}})});
  EXPECT_TRUE(finished.out.ends_with("\nleft absolute: 3 tag URIs (--tags rewrites them)\n"))
      << finished.out;
}
