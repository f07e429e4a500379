// The runs that trust the bucket over the domain, end to end through the built
// program against the emulator: --verify, --restore, --check and --list-keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "batch/keys_reader.h"
#include "emulator/emulator.h"
#include "platform/file.h"
#include "storage/content_hash.h"
#include "testing/config_json.h"
#include "testing/emulator_run.h"
#include "testing/faulty_bucket.h"
#include "testing/loopback_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ReadFile;

using testing_support::FaultyBucket;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

constexpr char kBucket[] = "videos";
constexpr char kBackup[] = "videos-backup";
const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\nhttp://cdn1/seg/2.ts\n";
const std::string kRewritten = "#EXTM3U\n/seg/1.ts\n/seg/2.ts\n";

class BucketModes : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> other_buckets = {kBackup},
             std::vector<std::string> stale = {}, std::vector<emulator::DropRule> drop = {}) {
    StartWith([&](emulator::Options& options) {
      options.other_buckets = std::move(other_buckets);
      options.stale_keys = std::move(stale);
      options.drop = std::move(drop);
    });
  }
  // (Re)starts the emulator over the same objects, with the backup bucket and
  // what `change` sets.
  void StartWith(const std::function<void(emulator::Options&)>& change) {
    emulator_.reset();
    emulator::Options options =
        testing_support::EmulatorOptions(dir_ + "/store", kBucket, {kBackup});
    change(options);
    testing_support::StartEmulator(options, emulator_);
  }
  void Put(const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(emulator_->Put(kBucket, key, bytes));
  }
  // `more` members come last, so that they win over those of the same name.
  std::string Config(const std::string& keys, const std::string& bucket_bak = kBackup,
                     const std::string& secret_key = "sk", std::string domain = "",
                     const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<std::pair<std::string, std::string>> members =
        testing_support::EmulatorConfigMembers(
            *emulator_, temp_.Write("keys-" + std::to_string(configs_ + 1) + ".txt", keys),
            bucket_bak, "ak", secret_key, kBucket);
    if (!domain.empty()) members.front().second = domain;
    members.insert(members.end(), more.begin(), more.end());
    return temp_.Write("config-" + std::to_string(++configs_) + ".json",
                       testing_support::ConfigJson(members));
  }
  testing_support::ProgramRun Run(const std::vector<std::string>& args) {
    auto run = testing_support::RunProgram(UNHOST_BINARY, args);
    EXPECT_EQ(run.err, "");
    return run;
  }

  const testing_support::TempDir temp_{"unhost-modes"};
  const std::string dir_ = temp_.path();
  std::unique_ptr<emulator::Emulator> emulator_;
  int configs_ = 0;
};

// A domain that serves a cached copy older than the bucket's object is caught
// before anything is stored over the newer playlist; a copy that matches goes
// through and says it was verified.
TEST_F(BucketModes, VerifyRefusesAStaleCopyAndPassesAFreshOne) {
  const std::string older = "#EXTM3U\nhttp://cdn1/old.ts\n";
  const std::string newer = "#EXTM3U\nhttp://cdn1/seg/new-1.ts\nhttp://cdn1/seg/new-2.ts\n";
  Start({kBackup}, {"stale.m3u8"});
  Put("stale.m3u8", older);
  Put("stale.m3u8", newer);
  Put("fresh.m3u8", kPlaylist);
  const std::string report = dir_ + "/report.jsonl";
  auto run = Run({"--verify", "-k", "-v", "--report", report, Config("stale.m3u8\nfresh.m3u8\n")});
  EXPECT_EQ(run.out, "\"stale.m3u8\": the domain served " + std::to_string(older.size()) +
                         " bytes (hash " + storage::ContentHash(older) + ") but the bucket holds " +
                         std::to_string(newer.size()) + " bytes (hash " +
                         storage::ContentHash(newer) +
                         "), so the domain may serve a cached copy; not stored\n"
                         "\"fresh.m3u8\": rewritten (2 lines changed), verified, backup made\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "stale.m3u8"), newer) << "the newer playlist stays";
  EXPECT_EQ(emulator_->Get(kBucket, "fresh.m3u8"), kRewritten);
  EXPECT_NE(ReadFile(report).find("\"verified\":true"), std::string::npos);

  // Without --keep-going the message is the same line.
  auto stopped = Run({"--verify", Config("stale.m3u8\n")});
  EXPECT_TRUE(stopped.out.starts_with("\"stale.m3u8\": the domain served ")) << stopped.out;
  EXPECT_EQ(stopped.exit_code, 2);
}

std::string SizeAndHash(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes (hash " + storage::ContentHash(bytes) + ")";
}

// A key that needs no change is compared with the bucket too: a cached copy
// that already looks rewritten (or outlived its object) decides nothing, in
// a real run and a dry run alike, while the plain run still trusts it.
TEST_F(BucketModes, VerifyComparesKeysThatNeedNoChange) {
  StartWith([](emulator::Options& options) {
    options.stale_copies = {{"cached.m3u8", kRewritten}, {"gone.m3u8", kRewritten}};
  });
  Put("cached.m3u8", kPlaylist);
  Put("clean.m3u8", kRewritten);
  Put("done.m3u8", kPlaylist);
  ASSERT_EQ(Run({Config("done.m3u8\n")}).exit_code, 0);  // an earlier run: backed up, rewritten
  const std::string keys = "cached.m3u8\nclean.m3u8\ndone.m3u8\n";
  const std::string cached = "\"cached.m3u8\": the domain served " + SizeAndHash(kRewritten) +
                             " but the bucket holds " + SizeAndHash(kPlaylist) +
                             ", so the domain may serve a cached copy; nothing decided\n";
  const std::string gone = "\"gone.m3u8\": the domain served " + SizeAndHash(kRewritten) +
                           " but the bucket holds no such object, so the domain may serve a "
                           "cached copy; nothing decided\n";

  auto run = Run({"--verify", "-k", "-v", Config(keys)});
  EXPECT_EQ(run.out, cached +
                         "\"clean.m3u8\": unchanged, verified, backup made\n"
                         "\"done.m3u8\": already rewritten (its backup holds other bytes), "
                         "verified, backup already there\n");
  EXPECT_EQ(run.exit_code, 2);
  // A dry run makes no backup copy, so a key whose object is gone gets as far.
  auto dry = Run({"--verify", "-n", "-k", Config("gone.m3u8\n" + keys)});
  EXPECT_EQ(dry.out, gone + cached);
  EXPECT_EQ(dry.exit_code, 2);
  auto stopped = Run({"--verify", Config(keys)});
  EXPECT_EQ(stopped.out, cached) << "the same line without --keep-going";
  EXPECT_EQ(emulator_->Get(kBucket, "cached.m3u8"), kPlaylist);

  auto plain = Run({"-v", Config(keys)});
  EXPECT_EQ(plain.out,
            "\"cached.m3u8\": unchanged, backup already there\n"
            "\"clean.m3u8\": unchanged, backup already there\n"
            "\"done.m3u8\": unchanged, backup already there\n"
            "3 unchanged keys found their backups already there: an earlier run may have "
            "rewritten them, which the counts cannot tell; --verify compares each with its "
            "backup\n");
  EXPECT_EQ(plain.exit_code, 0);
}

// Under --verify a backup must be there after a copy answered as made, and
// must hold the object about to be overwritten: a backup made before the
// object last changed would keep an older playlist than the one replaced.
TEST_F(BucketModes, VerifyChecksTheBackupBeforeStoring) {
  const std::string newer = "#EXTM3U\nhttp://cdn1/seg/new.ts\n";
  Start();
  ASSERT_TRUE(emulator_->Put(kBackup, "changed.m3u8", kPlaylist));
  Put("changed.m3u8", newer);
  auto older_backup = Run({"--verify", "-k", Config("changed.m3u8\n")});
  EXPECT_EQ(older_backup.out, "\"changed.m3u8\": the backup in \"videos-backup\" holds " +
                                  SizeAndHash(kPlaylist) + ", not the " + SizeAndHash(newer) +
                                  " of the object; not stored\n");
  EXPECT_EQ(older_backup.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "changed.m3u8"), newer);

  // Every copy is answered as made and none is.
  StartWith([](emulator::Options& options) {
    options.unmade = {{emulator::EndpointKind::kManagement, 1}};
  });
  Put("a.m3u8", kPlaylist);
  Put("clean.m3u8", kRewritten);
  const std::string keys = "a.m3u8\nclean.m3u8\n";
  auto unmade = Run({"--verify", "-k", "--summary", Config(keys)});
  EXPECT_TRUE(unmade.out.starts_with(
      "\"a.m3u8\": the backup in \"videos-backup\" is missing after its copy was answered; "
      "not stored\n"
      "\"clean.m3u8\": the backup in \"videos-backup\" is missing after its copy was "
      "answered; the playlist needs no change\n"
      "summary: 2 keys handled, 0 rewritten, 0 unchanged, 2 failed, "))
      << unmade.out;
  EXPECT_EQ(unmade.exit_code, 2);
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), kPlaylist) << "not stored without its backup";

  // Without --verify a copy's answer is taken at its word, as it always was.
  auto trusting = Run({"-v", Config("a.m3u8\n")});
  EXPECT_EQ(trusting.out, "\"a.m3u8\": rewritten (2 lines changed), backup made\n");
  EXPECT_EQ(trusting.exit_code, 0);
  EXPECT_FALSE(emulator_->Get(kBackup, "a.m3u8"));
}

// After the upload, the hash the service says it stored must be that of the
// bytes sent.
TEST_F(BucketModes, VerifyRefusesAStoredHashThatDiffers) {
  const std::vector<std::pair<std::string, std::string>> json = {
      {"Content-Type", "application/json"}};
  FaultyBucket bucket({{"a", kPlaylist}}, [&](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.starts_with("/stat/")) {
      return MakeReply(200, "OK", json,
                       "{\"fsize\":" + std::to_string(kPlaylist.size()) + ",\"hash\":\"" +
                           storage::ContentHash(kPlaylist) +
                           "\",\"mimeType\":\"x\",\"putTime\":1}");
    }
    if (r.method == "POST" && r.target == "/") {
      return MakeReply(200, "OK", json, R"({"hash":"FsomethingElse","key":"a"})");
    }
    return std::nullopt;
  });
  const std::string origin = bucket.server().origin();
  const std::string config = temp_.Write(
      "lying.json", testing_support::ConfigJson({{"domain", origin.substr(7)},
                                                 {"access_key", "ak"},
                                                 {"secret_key", "sk"},
                                                 {"bucket", kBucket},
                                                 {"keys_file_loc", temp_.Write("k.txt", "a\n")},
                                                 {"management_host", origin},
                                                 {"upload_host", origin}}));
  auto run = Run({"--verify", config});
  EXPECT_EQ(run.out, "\"a\": stored hash FsomethingElse differs from the hash " +
                         storage::ContentHash(kRewritten) + " of the bytes sent\n");
  EXPECT_EQ(run.exit_code, 2);
}

// A restore after a rewrite gives back every original byte for byte; a second
// restore finds nothing to do; a key without a backup fails alone.
TEST_F(BucketModes, RestoreGivesBackTheOriginals) {
  Start();
  const std::vector<std::pair<std::string, std::string>> playlists = {
      {"a.m3u8", kPlaylist},
      {"crlf.m3u8", "#EXTM3U\r\nhttp://cdn1:81/x.ts\r\n"},
      {"clean.m3u8", "#EXTM3U\nseg/1.ts\n"}};
  std::string keys;
  for (const auto& [key, bytes] : playlists) {
    Put(key, bytes);
    keys += key + "\n";
  }
  ASSERT_EQ(Run({Config(keys)}).exit_code, 0);
  ASSERT_EQ(emulator_->Get(kBucket, "a.m3u8"), kRewritten);
  Put("new.m3u8", kPlaylist);  // never rewritten, so never backed up

  auto restored = Run({"--restore", "-k", "-v", "--summary", Config(keys + "new.m3u8\n")});
  EXPECT_TRUE(
      restored.out.starts_with("\"a.m3u8\": restored\n\"crlf.m3u8\": restored\n"
                               "\"clean.m3u8\": unchanged\n"
                               "\"new.m3u8\": no backup in bucket \"videos-backup\"\n"
                               "summary: 4 keys handled, 2 restored, 1 unchanged, 1 failed, "))
      << restored.out;
  // A restore's summary tells a restore's counts only: it rewrites nothing
  // and makes no backups.
  EXPECT_TRUE(std::regex_search(
      restored.out, std::regex("\n\"new.m3u8\"[^\n]*\nsummary: 4 keys handled, 2 restored, 1 "
                               "unchanged, 1 failed, [0-9]+\\.[0-9]{3} s, [0-9.]+ keys/s\n$")))
      << restored.out;
  EXPECT_EQ(restored.exit_code, 2);
  for (const auto& [key, bytes] : playlists) EXPECT_EQ(emulator_->Get(kBucket, key), bytes) << key;

  auto again = Run({"--restore", "-v", Config(keys)});
  EXPECT_EQ(again.out,
            "\"a.m3u8\": unchanged\n\"crlf.m3u8\": unchanged\n\"clean.m3u8\": unchanged\n");
  EXPECT_EQ(again.exit_code, 0);

  auto dry = Run({"--restore", "-n", Config("a.m3u8\n")});
  EXPECT_EQ(dry.out, "");
  ASSERT_TRUE(emulator_->Put(kBucket, "a.m3u8", "changed since"));
  dry = Run({"--restore", "-n", Config("a.m3u8\n")});
  EXPECT_EQ(dry.out, "\"a.m3u8\": would be restored\n");
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), "changed since");
}

// A restoring copy counts once the bucket holds the backup's bytes: one
// answered but not made fails the key, over an object or where none is.
TEST_F(BucketModes, RestoreConfirmsThatTheBackupIsBack) {
  Start();
  Put("a.m3u8", kPlaylist);
  ASSERT_EQ(Run({Config("a.m3u8\n")}).exit_code, 0);
  ASSERT_TRUE(emulator_->Put(kBackup, "gone.m3u8", kPlaylist));
  const std::string keys = "a.m3u8\ngone.m3u8\n";

  StartWith([](emulator::Options& options) {
    options.unmade = {{emulator::EndpointKind::kManagement, 1}};
  });
  auto unmade = Run({"--restore", "-k", "--summary", Config(keys)});
  EXPECT_TRUE(unmade.out.starts_with(
      "\"a.m3u8\": the bucket still holds " + SizeAndHash(kRewritten) + ", not the backup's " +
      SizeAndHash(kPlaylist) +
      "; not restored\n"
      "\"gone.m3u8\": the bucket still holds no such object, not the backup's " +
      SizeAndHash(kPlaylist) +
      "; not restored\n"
      "summary: 2 keys handled, 0 restored, 0 unchanged, 2 failed, "))
      << unmade.out;
  EXPECT_EQ(unmade.exit_code, 2);

  // The confirming stat is an exchange of its own: its lost answer is asked
  // for again, not the copy.
  StartWith([](emulator::Options& options) {
    options.drop = {{emulator::EndpointKind::kManagement, 4}};
  });
  auto restored = Run({"--restore", "-v", "--retries", "1", Config("a.m3u8\n")});
  EXPECT_EQ(restored.out, "\"a.m3u8\": restored, 2 attempts\n");
  EXPECT_EQ(restored.exit_code, 0);
  EXPECT_EQ(emulator_->stats().management.requests, 5u);
  EXPECT_EQ(emulator_->Get(kBucket, "a.m3u8"), kPlaylist);
}

// A stat or restoring copy that fails says which exchange, of which key (and
// of which bucket, for the backup), with or without --keep-going.
TEST_F(BucketModes, TheNewExchangesNameThemselvesInFailures) {
  using emulator::DropRule;
  using emulator::EndpointKind;
  using emulator::FailRule;
  const struct {
    std::string name;
    std::vector<std::string> options;
    std::string bucket_bak;
    std::vector<DropRule> drop;
    std::vector<FailRule> fail;
    std::string out;
  } cases[] = {
      {"the object's stat of a verified rewrite",
       {"--verify"},
       "",
       {{EndpointKind::kManagement, 1}},
       {},
       "stat of \"a.m3u8\" failed: unexpected EOF\n"},
      {"the backup's stat of a verified rewrite",
       {"--verify"},
       kBackup,
       {{EndpointKind::kManagement, 3}},
       {},
       "stat of \"a.m3u8\" in \"videos-backup\" failed: unexpected EOF\n"},
      {"the backup's stat of a restore",
       {"--restore"},
       kBackup,
       {{EndpointKind::kManagement, 1}},
       {},
       "stat of \"a.m3u8\" in \"videos-backup\" failed: unexpected EOF\n"},
      {"the object's stat of a restore",
       {"--restore"},
       kBackup,
       {{EndpointKind::kManagement, 2}},
       {},
       "stat of \"a.m3u8\" failed: unexpected EOF\n"},
      {"the restoring copy",
       {"--restore"},
       kBackup,
       {},
       {{EndpointKind::kManagement, 3, 599}},
       "restoring copy of \"a.m3u8\" failed: injected fault\n"},
      {"the stat that confirms a restore",
       {"--restore"},
       kBackup,
       {{EndpointKind::kManagement, 4}},
       {},
       "stat of \"a.m3u8\" failed: unexpected EOF\n"},
  };
  for (const auto& c : cases) {
    for (const bool keep_going : {false, true}) {
      SCOPED_TRACE(c.name + (keep_going ? " with --keep-going" : ""));
      StartWith([&](emulator::Options& options) {
        options.drop = c.drop;
        options.fail = c.fail;
      });
      // A rewrite makes the backup; a restore puts the original back.
      Put("a.m3u8", c.options[0] == "--restore" ? kRewritten : kPlaylist);
      if (c.options[0] == "--restore") {
        ASSERT_TRUE(emulator_->Put(kBackup, "a.m3u8", kPlaylist));
      }
      std::vector<std::string> args = c.options;
      if (keep_going) args.push_back("-k");
      args.push_back(Config("a.m3u8\n", c.bucket_bak));
      auto run = Run(args);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.exit_code, 2);
    }
  }
}

// A restore needs a backup bucket, and cannot go on from a rewrite's checkpoint.
TEST_F(BucketModes, RestoreRefusesWhatCannotBeRestored) {
  Start();
  Put("a.m3u8", kPlaylist);
  const std::string checkpoint = dir_ + "/run.checkpoint";
  auto interrupted_rewrite = Run({"--checkpoint", checkpoint, Config("a.m3u8\nmissing\n")});
  ASSERT_EQ(interrupted_rewrite.exit_code, 2);
  const uint64_t uploads = emulator_->stats().upload.requests;
  const uint64_t management = emulator_->stats().management.requests;

  auto refused = Run({"--restore", "--checkpoint", checkpoint, Config("a.m3u8\nmissing\n")});
  EXPECT_EQ(refused.out, "checkpoint " + checkpoint +
                             " was made for the work \"rewrite\", this run does \"restore\"\n");
  EXPECT_EQ(refused.exit_code, 255);
  auto no_backup = Run({"--restore", Config("a.m3u8\n", "")});
  EXPECT_EQ(no_backup.out,
            "invalid configuration: --restore puts keys back from the backup bucket, and no "
            "bucket_bak is set\n");
  EXPECT_EQ(no_backup.exit_code, 255);
  EXPECT_EQ(emulator_->stats().management.requests, management) << "nothing contacted";
  EXPECT_EQ(emulator_->stats().upload.requests, uploads);
}

// Each check fails on its own, saying what to look at, or says why it could
// not be tried; nothing is ever copied, and the one upload, for a key the
// bucket holds and a new key only, is refused without writing anything.
TEST_F(BucketModes, CheckTriesEachPartOnItsOwn) {
  Start();
  Put("first.m3u8", kPlaylist);
  testing_support::LoopbackServer elsewhere(
      [](const RecordedRequest&) { return MakeReply(404, "Not Found"); });
  const std::string keys = "first.m3u8\nsecond.m3u8\n";
  const std::string absent = dir_ + "/absent.txt";
  const std::string all_ok =
      "check credentials and bucket: ok\ncheck backup bucket: ok\ncheck keys file: ok\ncheck "
      "download domain: ok\ncheck upload endpoint: ok\n";
  const struct {
    std::string name;
    std::string config;
    std::string out;
    int status;
  } cases[] = {
      {"all hold", Config(keys), all_ok, 0},
      {"refused credentials", Config(keys, kBackup, "wrong"),
       "check credentials and bucket: credentials refused (bad token): check access_key and "
       "secret_key\ncheck backup bucket: credentials refused (bad token): check access_key and "
       "secret_key\ncheck keys file: ok\ncheck download domain: ok\ncheck upload endpoint: "
       "skipped: the bucket could not be listed\n",
       2},
      {"no secret key anywhere", Config(keys, kBackup, ""),
       "no secret key: set secret_key, secret_key_file or UNHOST_SECRET_KEY\n"
       "check credentials and bucket: credentials refused (bad token): check access_key and "
       "secret_key\ncheck backup bucket: credentials refused (bad token): check access_key and "
       "secret_key\ncheck keys file: ok\ncheck download domain: ok\ncheck upload endpoint: "
       "skipped: the bucket could not be listed\n",
       2},
      {"missing backup bucket", Config(keys, "nobody"),
       "check credentials and bucket: ok\ncheck backup bucket: bucket \"nobody\" refused (no such "
       "bucket): check bucket_bak\ncheck keys file: ok\ncheck download domain: ok\ncheck upload "
       "endpoint: ok\n",
       2},
      {"no backup bucket", Config(keys, ""),
       "check credentials and bucket: ok\ncheck backup bucket: skipped: no bucket_bak is "
       "set\ncheck keys file: ok\ncheck download domain: ok\ncheck upload endpoint: ok\n",
       0},
      {"a domain that serves another bucket",
       Config(keys, kBackup, "sk", "127.0.0.1:" + std::to_string(elsewhere.port())),
       "check credentials and bucket: ok\ncheck backup bucket: ok\ncheck keys file: ok\ncheck "
       "download domain: Get " +
           elsewhere.origin() +
           "/first.m3u8: 404 Not Found: check domain (it must serve bucket \"videos\")\ncheck "
           "upload endpoint: skipped: the bytes of \"first.m3u8\" could not be downloaded, and "
           "no other upload is sure to change nothing\n",
       2},
      // The domain and the upload are tried with the bucket's first key.
      {"no keys file yet", Config(keys, kBackup, "sk", "", {{"keys_file_loc", absent}}),
       "check credentials and bucket: ok\ncheck backup bucket: ok\ncheck keys file: skipped: " +
           absent +
           " does not exist yet (--list-keys can write it)\ncheck download domain: ok\ncheck "
           "upload endpoint: ok\n",
       0},
      {"an empty keys file", Config(""),
       "check credentials and bucket: ok\ncheck backup bucket: ok\ncheck keys file: it holds no "
       "key to try\ncheck download domain: ok\ncheck upload endpoint: ok\n",
       2},
      {"a first key the bucket does not hold", Config("second.m3u8\n"),
       "check credentials and bucket: ok\ncheck backup bucket: ok\ncheck keys file: the first "
       "key \"second.m3u8\" is not in bucket \"videos\": check keys_file_loc\ncheck download "
       "domain: ok\ncheck upload endpoint: ok\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run({"--check", c.config});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, c.status);
  }
  // Every upload was refused: the key keeps its bytes and no key was made.
  // None goes out without the key's own bytes to send.
  EXPECT_EQ(emulator_->stats().upload.requests, 6u);
  EXPECT_EQ(emulator_->Get(kBucket, "first.m3u8"), kPlaylist);
  EXPECT_FALSE(emulator_->Get(kBucket, "second.m3u8"));
  EXPECT_FALSE(emulator_->Get(kBackup, "first.m3u8")) << "nothing copied";

  // An upload endpoint nobody listens on fails its check alone.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testing_support::ClosedLoopbackPort());
  auto unreachable = Run({"--check", Config(keys, kBackup, "sk", "", {{"upload_host", closed}})});
  EXPECT_TRUE(
      unreachable.out.starts_with("check credentials and bucket: ok\ncheck backup "
                                  "bucket: ok\ncheck keys file: ok\ncheck download "
                                  "domain: ok\ncheck upload endpoint: Post " +
                                  closed + ": "))
      << unreachable.out;
  EXPECT_TRUE(unreachable.out.ends_with(": check upload_host\n")) << unreachable.out;
  EXPECT_EQ(unreachable.exit_code, 2);
}

// A run without a secret key says so before its first key, with --verbose.
TEST_F(BucketModes, AnEmptySecretIsNamedBeforeTheFirstKey) {
  Start();
  Put("a.m3u8", kPlaylist);
  auto run = Run({"-v", Config("a.m3u8\n", kBackup, "")});
  EXPECT_EQ(run.out,
            "no secret key: set secret_key, secret_key_file or UNHOST_SECRET_KEY\n"
            "backup copy of key \"a.m3u8\" into bucket \"videos-backup\" failed: bad token\n");
  EXPECT_EQ(run.exit_code, 2);
}

// The commands of a first migration, as README.md shows them: the block
// under its heading, then the restore named after it.
std::vector<std::vector<std::string>> FirstMigrationCommands() {
  const std::string readme = ReadFile(std::string(UNHOST_SOURCE_DIR) + "/README.md");
  const size_t heading = readme.find("### A first migration in four commands\n");
  const size_t begin = readme.find("```sh\n", heading);
  const size_t end = readme.find("```\n", begin + 6);
  EXPECT_NE(heading, std::string::npos);
  if (heading == std::string::npos || begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "README.md has no first migration";
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream block(readme.substr(begin + 6, end - begin - 6));
  for (std::string line; std::getline(block, line);) {
    lines.push_back(line.substr(0, line.find(" #")));
  }
  const size_t restore = readme.find("`unhost --restore", end);
  EXPECT_NE(restore, std::string::npos);
  if (restore != std::string::npos) {
    lines.push_back(readme.substr(restore + 1, readme.find('`', restore + 1) - restore - 1));
  }
  std::vector<std::vector<std::string>> commands;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    if (command.empty()) continue;
    EXPECT_EQ(command.front(), "unhost") << line;
    commands.push_back(std::vector<std::string>(command.begin() + 1, command.end()));
  }
  return commands;
}

// The README's first migration runs as written, in a folder that holds only
// config.json: the check (before the keys file exists), the listing that
// writes it, the dry run, the run, and the restore.
TEST_F(BucketModes, FirstMigrationRunsAsTheReadmeShowsIt) {
  Start();
  const std::vector<std::string> vod = {"vod/a.m3u8", "vod/b.m3u8", "vod/c.m3u8"};
  for (const std::string& key : vod) Put(key, kPlaylist);
  Put("live/x.m3u8", kPlaylist);
  const std::string folder = dir_ + "/migration";
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder + "/config.json")
        << testing_support::ConfigJson(testing_support::EmulatorConfigMembers(
               *emulator_, "keys.txt", kBackup, "ak", "sk", kBucket));
  }
  const auto commands = FirstMigrationCommands();
  ASSERT_EQ(commands.size(), 5u);
  const std::string would_change =
      "\"vod/a.m3u8\": 2 lines would change\n"
      "\"vod/b.m3u8\": 2 lines would change\n"
      "\"vod/c.m3u8\": 2 lines would change\n";
  const std::string outs[] = {
      "check credentials and bucket: ok\ncheck backup bucket: ok\ncheck keys file: skipped: "
      "keys.txt does not exist yet (--list-keys can write it)\ncheck download domain: ok\ncheck "
      "upload endpoint: ok\n",
      "", would_change, "", ""};
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE("command " + std::to_string(i + 1));
    auto run = testing_support::RunProgram(UNHOST_BINARY, commands[i], {}, folder);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, outs[i]);
    EXPECT_EQ(run.exit_code, 0);
    if (i == 1) {
      EXPECT_EQ(ReadFile(folder + "/keys.txt"), "vod/a.m3u8\nvod/b.m3u8\nvod/c.m3u8\n");
    } else if (i == 2) {
      EXPECT_EQ(emulator_->Get(kBucket, "vod/a.m3u8"), kPlaylist) << "a dry run";
    } else if (i == 3) {
      for (const std::string& key : vod) {
        EXPECT_EQ(emulator_->Get(kBucket, key), kRewritten) << key;
        EXPECT_EQ(emulator_->Get(kBackup, key), kPlaylist) << key;
      }
      EXPECT_EQ(ReadFile(folder + "/failed.txt"), "");
    }
  }
  for (const std::string& key : vod) EXPECT_EQ(emulator_->Get(kBucket, key), kPlaylist) << key;
  EXPECT_EQ(emulator_->Get(kBucket, "live/x.m3u8"), kPlaylist) << "outside the prefix";
}

// The listing of a bucket of three pages and more becomes a keys file that
// reads back to exactly the kept keys, in byte order, even when a page's
// answer is lost on the way and asked for again.
TEST_F(BucketModes, ListKeysWritesAKeysFileOfTheBucket) {
  Start({kBackup}, {}, {emulator::DropRule{emulator::EndpointKind::kListing, 2}});
  std::vector<std::string> kept;
  for (int i = 0; i < 2600; ++i) {
    const std::string key = "live/" + std::to_string(100000 + i) + ".m3u8";
    Put(key, "#EXTM3U\n");
    kept.push_back(key);
  }
  for (const std::string key : {"live/ends in CR.m3u8\r", "live/with blanks .m3u8",
                                "live/segment.ts", "vod/elsewhere.m3u8", "vod/segment.ts"}) {
    Put(key, "x");
  }
  Put("live/line\nfeed.m3u8", "x");
  kept.insert(kept.end(), {"live/ends in CR.m3u8\r", "live/with blanks .m3u8", "live/segment.ts"});
  std::sort(kept.begin(), kept.end());
  const std::string file = dir_ + "/listed/keys.txt";
  std::filesystem::create_directories(dir_ + "/listed");
  auto run = Run({"--list-keys", file, "--prefix", "live/", "--suffix", "", "--retries", "3",
                  "--summary", Config("")});
  EXPECT_TRUE(
      run.out.starts_with("\"live/line\\nfeed.m3u8\": holds a line feed, so it cannot be a "
                          "line of a keys file; left out\nsummary: "))
      << run.out;
  EXPECT_NE(run.out.find("3 pages, 2604 keys listed, 2603 kept, 1 left out"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.exit_code, 2);
  auto opened = platform::InputFile::Open(file);
  ASSERT_TRUE(opened);
  batch::KeysReader reader(std::move(*opened));
  std::vector<std::string> read_back;
  while (auto key = reader.Next()) read_back.push_back(*key);
  EXPECT_EQ(read_back, kept);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/listed"),
                          std::filesystem::directory_iterator{}),
            1)
      << "no temporary file left behind";

  // An existing file is never overwritten, and nothing is asked for.
  const uint64_t listed = emulator_->stats().listing.requests;
  auto again = Run({"--list-keys", file, Config("")});
  EXPECT_EQ(again.out, "invalid configuration: --list-keys \"" + file +
                           "\" exists; remove it or name another file\n");
  EXPECT_EQ(again.exit_code, 255);
  EXPECT_EQ(emulator_->stats().listing.requests, listed);

  // Under --rate the pages go in their turns, and the listing is the same.
  auto paced = Run({"--list-keys", "-", "--prefix", "live/", "--suffix", "", "--retries", "3",
                    "--rate", "1000", Config("")});
  // The key left out is named on the same standard output, among the keys.
  std::string paced_keys = paced.out;
  const std::string left_out =
      "\"live/line\\nfeed.m3u8\": holds a line feed, so it cannot be a line of a keys file; "
      "left out\n";
  if (const size_t at = paced_keys.find(left_out); at != std::string::npos) {
    paced_keys.erase(at, left_out.size());
  }
  EXPECT_TRUE(paced_keys == ReadFile(file)) << paced_keys.substr(0, 200);
  EXPECT_EQ(paced.exit_code, 2);

  // The suffix is .m3u8 unless said otherwise; "-" writes to standard output.
  auto everything = Run({"--list-keys", "-", "--prefix", "vod/", "--retries", "1", Config("")});
  EXPECT_EQ(everything.out, "vod/elsewhere.m3u8\n");
  EXPECT_EQ(everything.exit_code, 0);
}

}  // namespace
