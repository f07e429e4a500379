// The whole tool over an S3-compatible bucket: runs of the built program
// against the tests' radosgw, what they stored read back by boto3 and s3cmd.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/curl_transport.h"
#include "platform/md5.h"
#include "storage/s3/s3_bucket.h"
#include "testing/config_json.h"
#include "testing/radosgw_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::S3Object;
using testing_support::S3ObjectToPut;

// Stored with the test objects so that a rewrite, backup or restore that drops a header shows.
// ExpectServedAs spells the same three values out again, so change both together.
const std::vector<std::pair<std::string, std::string>> kServedAs = {
    {"Content-Type", "application/vnd.apple.mpegurl"},
    {"Cache-Control", "max-age=60"},
    {"x-amz-meta-origin", "encoder 7"}};

// Has exactly one line with a host, which is why the verbose lines below say "1 line changed".
const std::string kPlaylist = "#EXTM3U\n#EXTINF:4,\nhttp://cdn1.example/seg/1.ts\n";
// What kPlaylist becomes under the default rewrite. It also serves as a playlist with nothing to
// strip.
const std::string kRewritten = "#EXTM3U\n#EXTINF:4,\n/seg/1.ts\n";
// A key that S3's path encoding must carry exactly.
const std::string kOddKey = "live/a+b c&é.m3u8";

// Lowercase or uppercase is HexEncode's choice; the results are compared as text with the hashes
// that s3cmd and the bucket listing give.
std::string Md5Hex(std::string_view bytes) { return platform::HexEncode(platform::Md5(bytes)); }

// Gives each test two new buckets and a temporary directory. A test puts objects with boto3,
// writes a configuration with Config, runs the program with Run, then reads the buckets back with
// Object, so what is judged is what the server holds and not just what the program says.
class S3Run : public testing_support::RadosgwTest {
 protected:
  void SetUp() override {
    RadosgwTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // looked at here before buckets are asked for.
    if (IsSkipped() || HasFatalFailure()) return;
    bucket_ = NewBucket();
    backup_ = NewBucket();
  }

  // A configuration over `bucket_` with backups into `backup_`, the keys
  // file holding `keys`; `more` is JSON members added as they are.
  std::string Config(const std::string& keys, const std::string& more = "",
                     const std::string& secret = "") {
    // The count goes up here and is used again for the configuration's name below, so one call's
    // two files share a number and a second call in the same test overwrites neither.
    const std::string keys_file = temp_.Write("keys-" + std::to_string(++configs_) + ".txt", keys);
    std::string json = testing_support::ConfigJson({
        {"service", "s3"},
        {"endpoint", account().endpoint},
        {"region", account().region},
        {"domain", account().endpoint + "/" + bucket_},
        {"access_key", account().access_key},
        {"secret_key", secret.empty() ? account().secret_key : secret},
        {"bucket", bucket_},
        {"bucket_bak", backup_},
        {"keys_file_loc", keys_file},
    });
    // Goes in before the last closing brace, so `more` must begin with its own comma. Being last,
    // `more` can also name a member a second time, as the DASH test does with the domain.
    json.insert(json.rfind('}'), ",\"path_style\":true" + more);
    return temp_.Write("config-" + std::to_string(configs_) + ".json", json);
  }
  // Expects nothing on stderr, for runs that fail too: their messages are looked for in `out`. The
  // exit code is left to the caller, since some tests want a failure.
  testing_support::ProgramRun Run(const std::vector<std::string>& args) {
    auto run = testing_support::RunProgram(UNHOST_BINARY, args);
    EXPECT_EQ(run.err, "");
    return run;
  }
  // Get has two layers: the outer one fails when the read itself failed, the inner one is empty
  // when the object is missing. Either way the test is marked failed and gets an empty object, so
  // the checks after it still run.
  S3Object Object(const std::string& bucket, const std::string& key) {
    auto got = boto3().Get(bucket, key);
    EXPECT_TRUE(got) << got.error().text;
    if (!got || !*got) {
      ADD_FAILURE() << "no object " << key << " in " << bucket;
      return {};
    }
    return **got;
  }
  void ExpectServedAs(const S3Object& object) {
    EXPECT_EQ(object.Header("content-type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(object.Header("cache-control"), "max-age=60");
    EXPECT_EQ(object.Header("x-amz-meta-origin"), "encoder 7");
  }

  const testing_support::TempDir temp_{"unhost-s3"};
  std::string bucket_;
  std::string backup_;
  int configs_ = 0;
};

// Covers a changed key, a key that needs encoding and a key with nothing to strip in one run, then
// runs again over a changed playlist to see that the first backup stays.
TEST_F(S3Run, RewritesWithABackupKeepingHeadersAndNeverOverwritesTheBackup) {
  ASSERT_TRUE(boto3().Put(bucket_, {{"a.m3u8", kPlaylist, kServedAs},
                                    {kOddKey, kPlaylist, kServedAs},
                                    {"clean.m3u8", kRewritten, kServedAs}}));
  const std::string config = Config("a.m3u8\n" + kOddKey + "\nclean.m3u8\n");
  auto run = Run({"--private", "--verify", "-v", config});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The whole output is compared, so the order of the keys and the wording both count. The
  // unchanged key has a backup as well, because the copy is complete before the download shows
  // whether anything would change.
  EXPECT_EQ(run.out, "\"a.m3u8\": rewritten (1 line changed), verified, backup made\n\"" + kOddKey +
                         "\": rewritten (1 line changed), verified, backup made\n\"clean.m3u8\": "
                         "unchanged, verified, backup made\n");
  for (const std::string& key : {std::string("a.m3u8"), kOddKey}) {
    SCOPED_TRACE(key);
    const S3Object object = Object(bucket_, key);
    EXPECT_EQ(object.body, kRewritten);
    ExpectServedAs(object);
    const S3Object backup = Object(backup_, key);
    EXPECT_EQ(backup.body, kPlaylist);
    ExpectServedAs(backup);
  }
  // s3cmd, another make of client, reads the same.
  auto info = s3cmd().Info(bucket_, kOddKey);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->at("MIME type"), "application/vnd.apple.mpegurl");
  // The rewritten object is expected to carry the plain MD5 of its body, as an object stored in
  // one piece does.
  EXPECT_EQ(info->at("MD5 sum"), Md5Hex(kRewritten));

  // The playlist changes again; a next run finds the backup there and
  // leaves it as it was, the first original.
  ASSERT_TRUE(
      boto3().Put(bucket_, {{"a.m3u8", kPlaylist + "http://cdn1.example/seg/2.ts\n", kServedAs}}));
  // The same configuration again, with the backup from the first run still in place. A copy that
  // overwrote it would leave the newer, longer playlist there.
  run = Run({"--private", "-v", config});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Object(backup_, "a.m3u8").body, kPlaylist);
  // Both addresses are stripped this time, since the put above brought back the host of the first
  // line and added a second one.
  EXPECT_EQ(Object(bucket_, "a.m3u8").body, kRewritten + "/seg/2.ts\n");
}

TEST_F(S3Run, ReadsThroughThePublicDomainWithoutPrivate) {
  ASSERT_TRUE(boto3().Put(bucket_, {{kOddKey, kPlaylist, kServedAs}}));
  // Without --private the download is not signed, so the server has to answer anonymous reads of
  // the bucket; in the other tests the signature does that work.
  ASSERT_TRUE(boto3().AllowAnonymousReads(bucket_));
  auto run = Run({"-v", Config(kOddKey + "\n")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Object(bucket_, kOddKey).body, kRewritten);
  ExpectServedAs(Object(bucket_, kOddKey));
}

TEST_F(S3Run, VerifiesAMultipartObjectBySizeAndItsBytes) {
  // 6 << 20 is 6,291,456 line ends, enough for a first part above the 5 MiB that S3 demands of
  // each part but the last. The ETag of a multipart object is not the MD5 of its body, so --verify
  // cannot settle this one by comparing hashes.
  ASSERT_TRUE(
      boto3().Put(bucket_, {{"multi.m3u8", kPlaylist + std::string(6 << 20, '\n'), kServedAs, 2}}));
  auto run = Run({"--private", "--verify", "-v", Config("multi.m3u8\n")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const S3Object object = Object(bucket_, "multi.m3u8");
  // The long run of empty lines must come through the rewrite byte for byte, with just the address
  // line changed.
  EXPECT_EQ(object.body, kRewritten + std::string(6 << 20, '\n'));
  ExpectServedAs(object);
}

TEST_F(S3Run, RestoresTheBackupWithItsHeaders) {
  ASSERT_TRUE(boto3().Put(bucket_, {{kOddKey, kPlaylist, kServedAs}}));
  const std::string config = Config(kOddKey + "\n");
  // This run makes the backup that the restore below copies from, so it has to succeed first.
  ASSERT_EQ(Run({"--private", config}).exit_code, 0);
  ASSERT_EQ(Object(bucket_, kOddKey).body, kRewritten);
  auto run = Run({"--restore", "-v", config});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find(": restored"), std::string::npos) << run.out;
  // Read by s3cmd this time, so the restored bytes do not rest on boto3 alone.
  auto body = s3cmd().GetBody(bucket_, kOddKey);
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, kPlaylist);
  ExpectServedAs(Object(bucket_, kOddKey));
  // Once back, nothing is left to restore.
  run = Run({"--restore", "-v", config});
  // The object now equals its backup, so a second restore reports the key as unchanged instead of
  // copying again.
  EXPECT_NE(run.out.find(": unchanged"), std::string::npos) << run.out;
}

TEST_F(S3Run, ListsKeysByPrefixAndSuffix) {
  std::vector<S3ObjectToPut> objects;
  // Two keys match both filters. "live/2.ts" fails on the suffix alone and "vod/4.m3u8" on the
  // prefix alone, so ignoring either filter would let one more key through.
  for (const std::string key : {"live/1.m3u8", "live/2.ts", "live/é 3.m3u8", "vod/4.m3u8"}) {
    objects.push_back({key, "#EXTM3U\n"});
  }
  ASSERT_TRUE(boto3().Put(bucket_, objects));
  const std::string listed = temp_.Path("listed.txt");
  // The keys file is empty here: the keys come from the bucket and go to `listed`.
  auto run = Run({"--list-keys", listed, "--prefix", "live/", "--suffix", ".m3u8", Config("")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string keys = testing_support::ReadFile(listed);
  // Keys are written raw, one to a line, with the space and the accented letter unencoded, which
  // is the form a keys file takes.
  EXPECT_EQ(keys, "live/1.m3u8\nlive/é 3.m3u8\n");
}

TEST_F(S3Run, ChecksEveryPartOfTheConfiguration) {
  ASSERT_TRUE(boto3().Put(bucket_, {{"a.m3u8", kPlaylist, kServedAs}}));
  auto run = Run({"--check", "--private", Config("a.m3u8\n")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Looks for the word anywhere in the output, so a single failing part of the check is caught
  // whatever its line says.
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("check upload endpoint: ok"), std::string::npos) << run.out;
  // The check's new-key-only store was refused over the key: nothing changed.
  const S3Object object = Object(bucket_, "a.m3u8");
  EXPECT_EQ(object.body, kPlaylist);
  ExpectServedAs(object);
}

TEST_F(S3Run, RefusedCredentialsAndAMissingBucketStopTheRun) {
  ASSERT_TRUE(boto3().Put(bucket_, {{"a.m3u8", kPlaylist}, {"b.m3u8", kPlaylist}}));
  // The wrong secret goes into the configuration alone; boto3 keeps the account's own, so the
  // object can still be read back below.
  auto run = Run({"--private", "-k", Config("a.m3u8\nb.m3u8\n", "", "not-the-secret")});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("SignatureDoesNotMatch"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("check access_key and secret_key"), std::string::npos) << run.out;
  EXPECT_EQ(Object(bucket_, "a.m3u8").body, kPlaylist);

  // Config reads `backup_` when called, so the next configuration names a bucket that does not
  // exist. The backup copy comes before the download, so the run fails there and the playlist must
  // be left as it was.
  backup_ = "no-such-bucket-" + bucket_;
  run = Run({"--private", "-k", Config("a.m3u8\nb.m3u8\n")});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("NoSuchBucket"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("check bucket and bucket_bak"), std::string::npos) << run.out;
  EXPECT_EQ(Object(bucket_, "a.m3u8").body, kPlaylist);
}

// The configuration is built by hand because Config writes both keys into it, and the variables
// are meant to supply them. It names no backup bucket either, so this also covers a rewrite
// without a copy.
TEST_F(S3Run, KeysFromTheAwsVariables) {
  ASSERT_TRUE(boto3().Put(bucket_, {{"a.m3u8", kPlaylist, kServedAs}}));
  const std::string keys_file = temp_.Write("keys-env.txt", "a.m3u8\n");
  std::string json = testing_support::ConfigJson({{"service", "s3"},
                                                  {"endpoint", account().endpoint},
                                                  {"domain", account().endpoint + "/" + bucket_},
                                                  {"bucket", bucket_},
                                                  {"keys_file_loc", keys_file}});
  json.insert(json.rfind('}'), ",\"path_style\":true");
  const std::string config = temp_.Write("config-env.json", json);
  // Calls RunProgram directly, since Run has no way to pass environment variables.
  auto run = testing_support::RunProgram(UNHOST_BINARY, {"--private", config},
                                         {{"AWS_ACCESS_KEY_ID", account().access_key},
                                          {"AWS_SECRET_ACCESS_KEY", account().secret_key}});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Object(bucket_, "a.m3u8").body, kRewritten);
}

// Rewrites 100 keys in two shards with many jobs at once, reads all objects and backups back, then
// goes over the finished work twice with a checkpoint.
TEST_F(S3Run, ManyKeysAtOnceWithOverlapRateShardsCheckpointsAndReports) {
  std::vector<S3ObjectToPut> objects;
  std::string keys;
  for (int i = 0; i < 100; ++i) {
    // Odd numbers get a space, a plus sign and an accented letter, as in "vod/1 +é.m3u8"; even
    // ones stay plain, as in "vod/2.m3u8". Half the requests thus need path encoding.
    const std::string key = "vod/" + std::to_string(i) + (i % 2 ? " +é.m3u8" : ".m3u8");
    objects.push_back({key, kPlaylist, kServedAs});
    keys += key + "\n";
  }
  ASSERT_TRUE(boto3().Put(bucket_, objects));
  const std::string config = Config(keys);
  const std::string checkpoint = temp_.Path("run.checkpoint");
  for (const char* shard : {"0/2", "1/2"}) {
    SCOPED_TRACE(shard);
    // The first character of the shard text names the report, so "0/2" writes report-0 and the
    // second shard does not write over it.
    auto run = Run({"--private", "--verify", "--overlap", "--jobs", "1024", "--rate", "2000",
                    "--shard", shard, "--report", temp_.Path(std::string("report-") + shard[0]),
                    "--summary", config});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // 100 lines over two shards leave 50 for each.
    EXPECT_NE(run.out.find("50 rewritten"), std::string::npos) << run.out;
    // Without -v the summary is the one line expected, so a stray message from any of the jobs
    // would raise the count.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
  std::vector<std::string> all;
  for (const auto& object : objects) all.push_back(object.key);
  auto read = boto3().Get(bucket_, all);
  ASSERT_TRUE(read) << read.error().text;
  auto backups = boto3().Get(backup_, all);
  ASSERT_TRUE(backups) << backups.error().text;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]);
    // Both objects must be there before the lines below dereference them; a missing one ends the
    // test with its key in the trace.
    ASSERT_TRUE((*read)[i] && (*backups)[i]);
    EXPECT_EQ((*read)[i]->body, kRewritten);
    ExpectServedAs(*(*read)[i]);
    EXPECT_EQ((*backups)[i]->body, kPlaylist);
  }
  const std::string report = testing_support::ReadFile(temp_.Path("report-0"));
  // One JSON line for each key of the first shard, so concurrent jobs neither lost a line nor
  // split one.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 50) << report;
  // A checkpointed run over what is done: every key unchanged, its backup there.
  auto again = Run({"--private", "--jobs", "64", "--checkpoint", checkpoint, "--summary", config});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find("0 rewritten"), std::string::npos) << again.out;
  // Needs the checkpoint the run before left behind. That job is finished and its keys file has
  // nothing more, so this run ends while opening the keys, with success because no key failed.
  auto resumed =
      Run({"--private", "--jobs", "64", "--checkpoint", checkpoint, "--summary", config});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.out;
}

// Surveys first and rewrites after, so that the survey can be shown to leave the manifest as it
// was.
TEST_F(S3Run, SurveysAndRewritesDashManifestsAndRelativeAddresses) {
  const std::string manifest =
      "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">"
      "<BaseURL>http://cdn1.example/dash/</BaseURL><Period/></MPD>";
  const std::string nested = "#EXTM3U\n#EXTINF:4,\nhttp://cdn1.example/show/hd/1.ts\n";
  ASSERT_TRUE(boto3().Put(
      bucket_, {{"show/a.mpd", manifest, kServedAs}, {"show/index.m3u8", nested, kServedAs}}));
  // The addresses are made relative to the domain's: the CDN's, not the bucket's.
  const std::string config =
      Config("show/a.mpd\nshow/index.m3u8\n", ",\"domain\":\"http://cdn1.example\"");
  auto survey = Run({"--survey", "--dash", "--private", config});
  EXPECT_EQ(survey.exit_code, 0) << survey.out;
  EXPECT_NE(survey.out.find("cdn1.example"), std::string::npos) << survey.out;
  // Has to be looked at before the rewrite below, which changes this object.
  EXPECT_EQ(Object(bucket_, "show/a.mpd").body, manifest);

  auto run = Run({"--dash", "--relative", "--private", "-v", config});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The playlist lies under /show/, so /show/hd/1.ts becomes hd/1.ts.
  EXPECT_EQ(Object(bucket_, "show/index.m3u8").body, "#EXTM3U\n#EXTINF:4,\nhd/1.ts\n");
  const S3Object rewritten = Object(bucket_, "show/a.mpd");
  // From /show/ the way to /dash/ leads up one level first, which gives ../dash/.
  EXPECT_NE(rewritten.body.find("<BaseURL>../dash/</BaseURL>"), std::string::npos)
      << rewritten.body;
  ExpectServedAs(rewritten);
}

// Leaves path_style out, so the bucket is addressed through the host name, for the backup bucket
// as well as the main one.
TEST_F(S3Run, AddressesTheBucketByHostName) {
  ASSERT_TRUE(boto3().Put(bucket_, {{kOddKey, kPlaylist, kServedAs}}));
  std::string json =
      testing_support::ConfigJson({{"service", "s3"},
                                   {"endpoint", VirtualHostEndpoint()},
                                   {"domain", "x.invalid"},
                                   {"access_key", account().access_key},
                                   {"secret_key", account().secret_key},
                                   {"bucket", bucket_},
                                   {"bucket_bak", backup_},
                                   {"keys_file_loc", temp_.Write("k.txt", kOddKey)}});
  // Names under .invalid never resolve, so the run can pass only if signed downloads go to the
  // endpoint and not to the domain. The keys file also ends without a line end, and its last key
  // must still be handled.
  auto run = Run({"--private", "--verify", "-v", temp_.Write("virtual.json", json)});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Object(bucket_, kOddKey).body, kRewritten);
  EXPECT_EQ(Object(backup_, kOddKey).body, kPlaylist);
}

// The bucket's own exchanges against the server, below the program.
TEST_F(S3Run, ListingPagesFollowContinuationTokensOverKeysThatNeedEncoding) {
  std::vector<S3ObjectToPut> objects;
  std::vector<std::string> keys = {"a+1", "a 2", "a&3", "aé4", "a/5"};
  for (const std::string& key : keys) objects.push_back({key, "x"});
  ASSERT_TRUE(boto3().Put(bucket_, objects));
  // Declared before the bucket that uses it, so it is destroyed after it.
  platform::CurlTransport transport{platform::ProxySettings{}};
  storage::s3::S3Settings settings{bucket_, account().endpoint,   account().region,
                                   true,    account().access_key, account().secret_key,
                                   ""};
  storage::s3::S3Bucket bucket(std::move(settings), transport);
  std::vector<std::string> listed;
  std::string marker;
  int pages = 0;
  do {
    // Pages of two keys. An empty marker asks for the first page, and an empty one in the answer
    // means there are no more.
    auto page = bucket.ListPageIn(bucket_, "a", marker, 2);
    ASSERT_TRUE(page) << page.error().text;
    for (const auto& item : page->items) {
      listed.push_back(item.key);
      EXPECT_EQ(item.hash, Md5Hex("x"));
    }
    marker = page->marker;
    // Ends the test if the marker never runs out, which would otherwise loop forever.
    ASSERT_LT(++pages, 10);
  } while (!marker.empty());
  // Five keys in pages of two: 2 + 2 + 1.
  EXPECT_EQ(pages, 3);
  // S3 lists keys in the order of their UTF-8 bytes, and std::string compares bytes as unsigned,
  // so sorting gives the same order: "a 2", "a&3", "a+1", "a/5", "aé4".
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(listed, keys);
  // A new key only, over one that is there: refused by the server itself.
  auto stored = bucket.StoreNew("a+1", "y");
  ASSERT_TRUE(stored) << stored.error().text;
  // A refusal because the key exists is an outcome and not an error, so `stored` holds a value
  // here.
  EXPECT_EQ(*stored, storage::CopyOutcome::kAlreadyThere);
  EXPECT_EQ(Object(bucket_, "a+1").body, "x");
}

}  // namespace

namespace {

// Needs no server: the endpoint lacks its scheme, so the check cannot reach a bucket, and the
// parts that depend on a listing must say they were skipped.
TEST(S3Configuration, TheCheckNamesWhatIsMissingOrWrong) {
  const testing_support::TempDir temp("unhost-s3-check");
  std::string json = testing_support::ConfigJson({{"service", "s3"},
                                                  {"endpoint", "s3.example.com"},
                                                  {"domain", "cdn.example.com"},
                                                  {"bucket", "b"},
                                                  {"upload_host", "http://up.example"},
                                                  {"keys_file_loc", temp.Path("none.txt")}});
  // Both variables are set to empty so that keys in the environment of whoever runs the tests do
  // not get in. The expected text shows that empty counts as not set.
  auto run =
      testing_support::RunProgram(UNHOST_BINARY, {"--check", temp.Write("config.json", json)},
                                  {{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}});
  EXPECT_EQ(run.exit_code, 2) << run.out;
  const std::string endpoint = "endpoint \"s3.example.com\" is not an http or https URL";
  // Compared whole: the notes on the configuration come first, then one line for each part of the
  // check, in this order.
  EXPECT_EQ(run.out,
            "configuration member \"upload_host\" does not apply to an S3 service (its endpoint "
            "serves every request) and is ignored\n"
            "configuration member \"access_key\" is empty and AWS_ACCESS_KEY_ID is not set\n"
            "no secret key: set secret_key, secret_key_file, UNHOST_SECRET_KEY or "
            "AWS_SECRET_ACCESS_KEY\n"
            "configuration member \"endpoint\" is not an http or https URL: \"s3.example.com\"\n"
            "check credentials and bucket: " +
                endpoint +
                ": check endpoint\n"
                "check backup bucket: skipped: no bucket_bak is set\n"
                "check keys file: skipped: " +
                temp.Path("none.txt") +
                " does not exist yet (--list-keys can write it)\n"
                "check download domain: skipped: no key to download: the keys file names none "
                "and the bucket could not be listed\n"
                "check upload endpoint: skipped: the bucket could not be listed\n");
}

// The endpoint is from a range reserved for documentation. LoadSettings refuses the service right
// after reading the configuration, before the keys file is opened.
TEST(S3Configuration, AServiceTheToolDoesNotSpeakIsAConfigurationErrorThatContactsNothing) {
  const testing_support::TempDir temp("unhost-s3-config");
  const std::string config = temp.Write(
      "config.json", testing_support::ConfigJson({{"service", "gcs"},
                                                  {"endpoint", "http://192.0.2.1:1"},
                                                  {"bucket", "b"},
                                                  {"keys_file_loc", temp.Write("k.txt", "a\n")}}));
  auto run = testing_support::RunProgram(UNHOST_BINARY, {config});
  EXPECT_EQ(run.exit_code, 255) << run.out;
  // The service name appears in quotes because it passes through QuoteKey.
  EXPECT_EQ(run.out,
            "invalid configuration: service \"gcs\" is none the tool speaks: set \"s3\" for an "
            "S3-compatible service, or leave it out for the storage service\n");
}

}  // namespace
