// Runs the built `unhost` program with --checkpoint and --shard against a
// bucket behind a loopback server that logs every exchange: a run killed
// mid-way and resumed, checkpoints that no longer fit the run, keys appended
// after a stop, a finished run, and shards that split one keys file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "batch/checkpoint.h"
#include "platform/crypto.h"
#include "testing/child_process.h"
#include "testing/faulty_bucket.h"
#include "testing/file_wait.h"
#include "testing/loopback_server.h"
#include "testing/program_test.h"

namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bucket "videos" and its backups, served by one loopback server: GET
// /<key> downloads, POST /copy/... copies (614 when the backup exists), POST /
// stores a form's file. Every answer waits `delay`; keys in `broken` answer
// their download 404.
class Bucket {
 public:
  explicit Bucket(std::chrono::milliseconds delay = 0ms)
      : delay_(delay), server_([this](const RecordedRequest& r) { return Answer(r); }) {}

  const LoopbackServer& server() const { return server_; }
  void Put(const std::string& key, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    objects_["videos:" + key] = bytes;
  }
  std::optional<std::string> Get(const std::string& bucket, const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(bucket + ":" + key);
    if (found == objects_.end()) return std::nullopt;
    return found->second;
  }
  void Break(const std::string& key, bool broken) {
    std::lock_guard lock(mutex_);
    if (broken) {
      broken_.insert(key);
    } else {
      broken_.erase(key);
    }
  }
  // The keys downloaded since the last call, in the order asked for.
  std::vector<std::string> TakeDownloads() {
    std::lock_guard lock(mutex_);
    return std::exchange(downloads_, {});
  }
  size_t requests() const { return server_.requests().size(); }

 private:
  Reply Answer(const RecordedRequest& request) {
    if (request.method == "GET") {
      // On arrival: a killed run's last requests still count as asked for.
      std::lock_guard lock(mutex_);
      downloads_.push_back(request.target.substr(1));
    }
    std::this_thread::sleep_for(delay_);
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    std::lock_guard lock(mutex_);
    if (request.target.starts_with("/copy/")) {
      const size_t split = request.target.find('/', 6);
      const auto from = platform::Base64UrlDecode(request.target.substr(6, split - 6));
      const auto to = platform::Base64UrlDecode(
          request.target.substr(split + 1, request.target.find('/', split + 1) - split - 1));
      if (!from || !to || !objects_.contains(*from)) return MakeReply(612, "", json, "{}");
      if (objects_.contains(*to)) {
        return MakeReply(614, "", json, "{\"error\":\"file exists\"}");
      }
      objects_[*to] = objects_[*from];
      return MakeReply(200, "OK", json, "{}");
    }
    if (request.method == "POST") {
      auto [key, bytes] = testing_support::UploadedObject(request.body);
      objects_["videos:" + key] = std::move(bytes);
      return MakeReply(200, "OK", json, "{}");
    }
    const std::string key = request.target.substr(1);
    auto found = objects_.find("videos:" + key);
    if (broken_.contains(key) || found == objects_.end()) return MakeReply(404, "Not Found");
    return MakeReply(200, "OK", {}, found->second);
  }

  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::set<std::string> broken_;
  std::vector<std::string> downloads_;
  LoopbackServer server_;
};

// Even keys need a rewrite, odd ones are clean.
std::string Before(int i) {
  return i % 2 ? "#EXTM3U\nseg/" + std::to_string(i) + ".ts\n"
               : "#EXTM3U\r\nhttp://cdn:8080/seg/" + std::to_string(i) + ".ts\r\n";
}
std::string After(int i) {
  return i % 2 ? Before(i) : "#EXTM3U\r\n/seg/" + std::to_string(i) + ".ts\r\n";
}
std::string Key(int i) { return "live/" + std::to_string(i) + ".m3u8"; }

std::string KeysText(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += Key(i) + "\n";
  return text;
}

class ResumableRun : public testing_support::ProgramTest {
 protected:
  ResumableRun() : ProgramTest("unhost-resume") {}

  void AppendKeys(const std::string& text) {
    std::ofstream(dir_ + "/keys.txt", std::ios::binary | std::ios::app) << text;
  }
  std::string Config(const Bucket& bucket, const std::string& bucket_name = "videos",
                     const std::string& bucket_bak = "backup") {
    return WriteConfig(bucket.server(), bucket_bak, bucket_name);
  }
  batch::Checkpoint Saved() {
    auto loaded = batch::LoadCheckpoint(checkpoint_);
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no checkpoint" : loaded.error().text);
    return loaded && *loaded ? **loaded : batch::Checkpoint{};
  }

  std::string checkpoint_ = dir_ + "/run.checkpoint";
};

// Starts the program with its output into `out_path`; returns its process id.
pid_t Start(const std::vector<std::string>& args, const std::string& out_path) {
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  auto started = testing_support::StartChild({UNHOST_BINARY, args, {}, "", {0, out, out}});
  close(out);
  EXPECT_TRUE(started) << (started ? "" : started.error().text);
  return started ? *started : -1;
}

// A run killed without warning mid-way leaves a checkpoint behind; the next
// run with it asks for no key before the recorded offset, and in the end
// every key holds its rewrite and its backup, byte for byte.
TEST_F(ResumableRun, KilledRunGoesOnFromItsCheckpoint) {
  constexpr int kKeys = 400;
  Bucket bucket(10ms);
  for (int i = 0; i < kKeys; ++i) bucket.Put(Key(i), Before(i));
  WriteKeys(KeysText(0, kKeys));
  const std::vector<std::string> args = {"--jobs", "4", "--checkpoint", checkpoint_,
                                         Config(bucket)};

  const pid_t pid = Start(args, dir_ + "/first.out");
  ASSERT_GT(pid, 0);
  // The checkpoint is written before the first key, then again about a second
  // in, with the run far from done (each key waits for two or three slow
  // answers): the kill comes once it records some keys.
  testing_support::WaitForFiles(dir_,
                                [&] { return fs::exists(checkpoint_) && Saved().keys_done > 0; });
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  // Requests sent just before the kill may still be on their way in: the
  // server has read them all once it has seen every connection close.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (bucket.server().open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const batch::Checkpoint killed = Saved();
  ASSERT_FALSE(killed.finished);
  ASSERT_GT(killed.keys_done, 0u);
  ASSERT_LT(killed.keys_done, static_cast<uint64_t>(kKeys));
  EXPECT_EQ(killed.offset, KeysText(0, static_cast<int>(killed.keys_done)).size());
  const auto first = bucket.TakeDownloads();
  const std::set<std::string> first_keys(first.begin(), first.end());
  for (uint64_t i = 0; i < killed.keys_done; ++i) {
    EXPECT_TRUE(first_keys.contains(Key(static_cast<int>(i)))) << "recorded as done: " << Key(i);
  }

  auto resumed = Run(args);
  EXPECT_EQ(resumed.out, "");
  EXPECT_EQ(resumed.exit_code, 0);
  auto second = bucket.TakeDownloads();
  std::sort(second.begin(), second.end());
  std::vector<std::string> rest;
  for (int i = static_cast<int>(killed.keys_done); i < kKeys; ++i) rest.push_back(Key(i));
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(second, rest) << "the resumed run handles the keys after the offset, each once";

  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(Key(i));
    EXPECT_EQ(bucket.Get("videos", Key(i)), After(i));
    EXPECT_EQ(bucket.Get("backup", Key(i)), Before(i));
  }
  const batch::Checkpoint done = Saved();
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.keys_done, static_cast<uint64_t>(kKeys));
}

// A stopped run records the failing key's offset. A checkpoint that does not
// fit the next run is refused before anything is contacted; keys appended to
// the file are handled; a finished run's checkpoint makes the next run do
// nothing.
TEST_F(ResumableRun, CheckpointRulesOnTheNextRun) {
  Bucket bucket;
  for (int i = 0; i < 7; ++i) bucket.Put(Key(i), Before(i));
  WriteKeys(KeysText(0, 5));
  bucket.Break(Key(2), true);
  const std::string config = Config(bucket);
  auto stopped = Run({"--checkpoint", checkpoint_, config});
  EXPECT_EQ(stopped.exit_code, 2);
  EXPECT_EQ(Saved().keys_done, 2u) << "the next run begins with the failing key";
  EXPECT_EQ(Saved().offset, KeysText(0, 2).size());
  bucket.TakeDownloads();

  struct Refusal {
    std::string name;
    std::string keys;  // the keys file's new text, empty: unchanged
    std::vector<std::string> options;
    std::string bucket = "videos", bucket_bak = "backup";
    std::string message;
  } refusals[] = {
      {"first key changed",
       "live/X.m3u8\n" + KeysText(1, 5),
       {},
       "videos",
       "backup",
       "keys file " + dir_ + "/keys.txt changed since checkpoint " + checkpoint_ + " was written"},
      {"keys file cut short", Key(0) + "\n", {}, "videos", "backup", checkpoint_},
      {"other bucket",
       "",
       {},
       "films",
       "backup",
       "checkpoint " + checkpoint_ + " was made for bucket \"videos\", this run is over \"films\""},
      {"other backup bucket", "", {}, "videos", "elsewhere", "backup bucket"},
      {"other shard", "", {"--shard", "1/2"}, "videos", "backup", "shard"},
      // A dry run changes nothing, so its keys are not done for a real run.
      {"a dry run after a real one",
       "",
       {"--dry-run"},
       "videos",
       "backup",
       "was made for the work \"rewrite\", this run does \"rewrite --dry-run\""},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    WriteKeys(c.keys.empty() ? KeysText(0, 5) : c.keys);
    std::vector<std::string> args = {"--checkpoint", checkpoint_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(Config(bucket, c.bucket, c.bucket_bak));
    const size_t requests = bucket.requests();
    auto run = Run(args);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(bucket.requests(), requests) << "nothing may be contacted";
  }

  // Fixed key, two keys appended: the run goes on from the failing key.
  WriteKeys(KeysText(0, 5));
  AppendKeys(KeysText(5, 7));
  bucket.Break(Key(2), false);
  auto resumed = Run({"--checkpoint", checkpoint_, config});
  EXPECT_EQ(resumed.out, "");
  EXPECT_EQ(resumed.exit_code, 0);
  EXPECT_EQ(bucket.TakeDownloads(),
            (std::vector<std::string>{Key(2), Key(3), Key(4), Key(5), Key(6)}));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bucket.Get("videos", Key(i)), After(i)) << Key(i);
  EXPECT_TRUE(Saved().finished);
  EXPECT_EQ(Saved().keys_done, 7u);

  const size_t requests = bucket.requests();
  auto again = Run({"--checkpoint", checkpoint_, config});
  EXPECT_EQ(again.out, "checkpoint " + checkpoint_ +
                           " says this run already finished (7 keys); nothing to do. Remove it "
                           "to run again.\n");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(bucket.requests(), requests);
}

// A finished job's checkpoint still holds the keys file to what it covered:
// keys appended later are handled, a changed first line is refused.
TEST_F(ResumableRun, FinishedCheckpointIsCheckedLikeAnyOther) {
  Bucket bucket;
  for (int i = 0; i < 6; ++i) bucket.Put(Key(i), Before(i));
  WriteKeys(KeysText(0, 5));
  const std::string config = Config(bucket);
  ASSERT_EQ(Run({"--checkpoint", checkpoint_, config}).exit_code, 0);
  ASSERT_TRUE(Saved().finished);
  bucket.TakeDownloads();

  AppendKeys(KeysText(5, 6));
  auto extended = Run({"--checkpoint", checkpoint_, config});
  EXPECT_EQ(extended.out, "");
  EXPECT_EQ(extended.exit_code, 0);
  EXPECT_EQ(bucket.TakeDownloads(), std::vector<std::string>{Key(5)});
  EXPECT_TRUE(Saved().finished);
  EXPECT_EQ(Saved().keys_done, 6u);

  WriteKeys("live/X.m3u8\n" + KeysText(1, 6));
  const size_t requests = bucket.requests();
  auto changed = Run({"--checkpoint", checkpoint_, config});
  EXPECT_EQ(changed.out, "keys file " + dir_ + "/keys.txt changed since checkpoint " + checkpoint_ +
                             " was written: its first " + std::to_string(KeysText(0, 6).size()) +
                             " bytes are not those the checkpoint covers\n");
  EXPECT_EQ(changed.exit_code, 255);
  EXPECT_EQ(bucket.requests(), requests) << "nothing may be contacted";
}

// A job's status and summary cover every run of it: a key that failed under
// -k in the first run keeps the job failed after a clean second run, and a
// run that finds nothing left to do says the same.
TEST_F(ResumableRun, ResumedJobTellsTheWholeTruth) {
  Bucket bucket;
  for (int i = 0; i < 6; ++i) bucket.Put(Key(i), Before(i));
  WriteKeys(KeysText(0, 4));
  bucket.Break(Key(1), true);
  const std::string config = Config(bucket);
  const std::vector<std::string> args = {"-k", "--summary", "--checkpoint", checkpoint_, config};
  auto first = Run(args);
  EXPECT_EQ(first.exit_code, 2);
  EXPECT_EQ(Saved().job[batch::kFailed], 1u);

  bucket.Break(Key(1), false);
  AppendKeys(KeysText(4, 6));
  auto second = Run(args);
  EXPECT_EQ(second.exit_code, 2) << "a key of the job failed";
  EXPECT_TRUE(second.out.starts_with(
      "summary: 6 keys handled, 3 rewritten, 2 unchanged, 1 failed, 6 backups made, 0 backups "
      "already there over the whole job; this run: 2 keys handled, 1 rewritten, 1 unchanged, 0 "
      "failed, 2 backups made, 0 backups already there, "))
      << second.out;
  EXPECT_EQ(std::count(second.out.begin(), second.out.end(), '\n'), 1) << second.out;

  auto third = Run(args);
  EXPECT_EQ(third.exit_code, 2);
  EXPECT_TRUE(third.out.starts_with("checkpoint " + checkpoint_ +
                                    " says this run already finished (6 keys); nothing to do. "
                                    "Remove it to run again.\nsummary: 6 keys handled, "))
      << third.out;
}

// The checkpoint is written before anything is contacted, so one that cannot
// be written ends the run at once rather than after its last key.
TEST_F(ResumableRun, UnwritableCheckpointIsRefusedBeforeAnyRequest) {
  Bucket bucket;
  bucket.Put(Key(0), Before(0));
  WriteKeys(KeysText(0, 1));
  const std::string missing = dir_ + "/nodir/x.ckpt";
  auto run = Run({"--checkpoint", missing, Config(bucket)});
  EXPECT_EQ(run.out, "write checkpoint " + missing + ": no such file or directory\n");
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(bucket.requests(), 0u);
}

// Instances with --shard K/3 for K = 0, 1, 2 handle every key of the file
// exactly once between them, and report the whole file's line numbers.
TEST_F(ResumableRun, ShardsPartitionTheKeysFile) {
  constexpr int kKeys = 20;
  constexpr int kShards = 3;
  Bucket bucket;
  for (int i = 0; i < kKeys; ++i) bucket.Put(Key(i), Before(i));
  WriteKeys(KeysText(0, kKeys));
  const std::string config = Config(bucket, "videos", "");
  std::multiset<std::string> all;
  for (int k = 0; k < kShards; ++k) {
    SCOPED_TRACE(k);
    const std::string report = dir_ + "/report-" + std::to_string(k);
    auto run = Run({"--jobs", "3", "--shard", std::to_string(k) + "/" + std::to_string(kShards),
                    "--report", report, config});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exit_code, 0);
    auto mine = bucket.TakeDownloads();
    std::vector<std::string> expected;
    for (int i = k; i < kKeys; i += kShards) expected.push_back(Key(i));
    std::sort(mine.begin(), mine.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mine, expected);
    all.insert(mine.begin(), mine.end());
    std::ifstream lines(report);
    std::string line;
    int i = k;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(line.starts_with("{\"line\":" + std::to_string(i + 1) + ",\"key\":\"" + Key(i)))
          << line;
      i += kShards;
    }
    EXPECT_GE(i, kKeys);
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(all.count(Key(i)), 1u) << Key(i);
    EXPECT_EQ(bucket.Get("videos", Key(i)), After(i)) << Key(i);
  }
}

}  // namespace
