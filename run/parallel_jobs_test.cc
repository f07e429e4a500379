// Runs the built `unhost` program with --jobs against servers that answer
// chosen keys late, so that keys finish out of order, and checks what must
// not depend on that order: the lines printed, the files written, which
// failure is reported, that each key's backup comes before its download, and
// how many connections the run opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "emulator/emulator.h"
#include "platform/crypto.h"
#include "platform/fiber_loop.h"
#include "testing/faulty_bucket.h"
#include "testing/loopback_server.h"
#include "testing/program_test.h"

namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;
using namespace std::chrono_literals;

// What one request was, and when (in the server's order of events) it
// arrived and was answered.
struct Exchange {
  std::string kind;  // "copy", "get" or "up"
  std::string key;
  int arrived = 0;
  int answered = 0;
};

// How the bucket treats one key: answer its download after `delay`, with
// `status` (200: a playlist that needs a rewrite). The answer may also wait
// (a minute at most) for events: until `gets` downloads in all have arrived,
// and until `released` says so of the exchanges so far.
struct KeyPlan {
  KeyPlan(std::chrono::milliseconds delay = 0ms, std::chrono::milliseconds copy_delay = 0ms,
          int status = 200)
      : delay(delay), copy_delay(copy_delay), status(status) {}
  std::chrono::milliseconds delay;
  std::chrono::milliseconds copy_delay;
  int status;
  int gets = 0;
  std::function<bool(const std::vector<Exchange>&)> released;
};

// A bucket, its backup copies and its uploads behind one loopback server,
// answering each key as its plan says and logging every exchange.
class SlowBucket {
 public:
  explicit SlowBucket(std::map<std::string, KeyPlan> plans)
      : plans_(std::move(plans)), server_([this](const RecordedRequest& r) { return Answer(r); }) {}

  const LoopbackServer& server() const { return server_; }
  std::vector<Exchange> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Download targets in the order they arrived.
  std::vector<std::string> Downloads() const {
    std::vector<std::pair<int, std::string>> gets;
    for (const auto& e : log()) {
      if (e.kind == "get") gets.emplace_back(e.arrived, e.key);
    }
    std::sort(gets.begin(), gets.end());
    std::vector<std::string> keys;
    for (auto& [at, key] : gets) keys.push_back(key);
    return keys;
  }

 private:
  Reply Answer(const RecordedRequest& request) {
    Exchange exchange;
    if (request.target.starts_with("/copy/")) {
      exchange.kind = "copy";
      const std::string entry = request.target.substr(6, request.target.find('/', 6) - 6);
      const std::string decoded = platform::Base64UrlDecode(entry).value_or("?");
      exchange.key = decoded.substr(decoded.find(':') + 1);
    } else if (request.method == "POST") {
      exchange.kind = "up";
      exchange.key = testing_support::UploadedObject(request.body).first;
    } else {
      exchange.kind = "get";
      exchange.key = request.target.substr(1);
    }
    const KeyPlan plan = plans_.contains(exchange.key) ? plans_.at(exchange.key) : KeyPlan{};
    size_t index;
    {
      std::unique_lock lock(mutex_);
      exchange.arrived = ++events_;
      index = log_.size();
      log_.push_back(exchange);
      changed_.notify_all();
      if (exchange.kind == "get") {
        // What `released` looks at changes outside the server, so it is
        // looked at again every few milliseconds.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto ready = [&] {
          const auto gets = std::count_if(log_.begin(), log_.end(),
                                          [](const Exchange& e) { return e.kind == "get"; });
          return gets >= plan.gets && (!plan.released || plan.released(log_));
        };
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
          changed_.wait_for(lock, 5ms);
        }
      }
    }
    std::this_thread::sleep_for(exchange.kind == "get"    ? plan.delay
                                : exchange.kind == "copy" ? plan.copy_delay
                                                          : 0ms);
    {
      std::lock_guard lock(mutex_);
      log_[index].answered = ++events_;
      changed_.notify_all();
    }
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    if (exchange.kind != "get") return MakeReply(200, "OK", json, "{}");
    if (plan.status != 200) return MakeReply(plan.status, "Not Found");
    return MakeReply(200, "OK", {}, "#EXTM3U\nhttp://cdn/" + exchange.key + ".ts\n");
  }

  std::map<std::string, KeyPlan> plans_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int events_ = 0;
  std::vector<Exchange> log_;
  LoopbackServer server_;
};

class ParallelJobs : public testing_support::ProgramTest {
 protected:
  ParallelJobs() : ProgramTest("unhost-jobs") {}

  std::string Config(const std::string& domain, const std::string& management,
                     const std::string& upload, const std::vector<std::string>& keys,
                     const std::string& bucket_bak = "") {
    std::string text;
    for (const auto& key : keys) text += key + "\n";
    WriteKeys(text);
    return WriteConfig(domain, management, upload, bucket_bak);
  }
  std::string Config(const SlowBucket& bucket, const std::vector<std::string>& keys,
                     const std::string& bucket_bak = "") {
    const std::string origin = bucket.server().origin();
    return Config("127.0.0.1:" + std::to_string(bucket.server().port()), origin, origin, keys,
                  bucket_bak);
  }

  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

std::vector<std::string> Keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back("k" + std::to_string(i));
  return keys;
}

// The earliest keys answer last, and two keys fail; with --keep-going every
// line and every file still follows the keys file.
TEST_F(ParallelJobs, OutputFollowsTheKeysFileWhateverOrderKeysFinishIn) {
  const auto keys = Keys(16);
  std::map<std::string, KeyPlan> plans;
  // k0 is answered only after the last key; k1 and k3 are slow as well.
  plans["k0"].released = [](const std::vector<Exchange>& log) {
    return std::any_of(log.begin(), log.end(), [](const Exchange& e) {
      return e.kind == "get" && e.key == "k15" && e.answered > 0;
    });
  };
  plans["k1"].delay = 250ms;
  plans["k3"] = {150ms, 0ms, 404};
  plans["k9"] = {0ms, 0ms, 404};
  SlowBucket bucket(plans);
  auto run = Run({"-k", "-v", "--jobs", "8", "--failed-keys", dir_ + "/failed.txt", "--report",
                  dir_ + "/report.jsonl", Config(bucket, keys)});
  const std::string origin = "http://127.0.0.1:" + std::to_string(bucket.server().port());
  // With --verbose, a run without a backup bucket says so first.
  std::string expected = "no backup bucket: playlists are rewritten without backups\n";
  for (const auto& key : keys) {
    if (key == "k3" || key == "k9") {
      expected += "\"" + key + "\": Get " + origin + "/" + key + ": 404 Not Found\n";
    } else {
      expected += "\"" + key + "\": rewritten (1 line changed), backup off\n";
    }
  }
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(Read("failed.txt"), "k3\nk9\n");
  std::istringstream report(Read("report.jsonl"));
  std::string line;
  int number = 0;
  while (std::getline(report, line)) {
    ++number;
    EXPECT_TRUE(line.starts_with("{\"line\":" + std::to_string(number) + ",\"key\":\"k" +
                                 std::to_string(number - 1) + "\""))
        << line;
    // Without --retries every key took one attempt, however many exchanges.
    EXPECT_NE(line.find("\"attempts\":1"), std::string::npos) << line;
  }
  EXPECT_EQ(number, 16);

  // The run really had keys finish out of order: k0's download was answered
  // after keys further down were.
  int k0_answered = 0, k15_answered = 0;
  for (const auto& e : bucket.log()) {
    if (e.kind == "get" && e.key == "k0") k0_answered = e.answered;
    if (e.kind == "get" && e.key == "k15") k15_answered = e.answered;
  }
  EXPECT_GT(k0_answered, k15_answered);
}

// Without --keep-going the first failing key in keys-file order is reported
// with the message and status of a run without --jobs, even when a key
// further down fails sooner.
TEST_F(ParallelJobs, FirstFailureInKeysFileOrderIsTheOneReported) {
  const auto keys = Keys(20);
  std::map<std::string, KeyPlan> plans;
  plans["k2"] = {300ms, 0ms, 404};
  plans["k5"] = {0ms, 0ms, 404};
  SlowBucket bucket(plans);
  auto run = Run({"--jobs", "8", Config(bucket, keys)});
  EXPECT_EQ(run.out, "Get http://127.0.0.1:" + std::to_string(bucket.server().port()) +
                         "/k2: 404 Not Found\n");
  EXPECT_EQ(run.exit_code, 2);
}

// Once a key has failed no further key starts. Keys that were in flight when
// it failed finish: with --jobs N that is up to N-1 keys after the failing
// one, each standing on its own. Here the keys after the failing one are all
// slow, so every other worker is busy with one of them when it fails: exactly
// N-1 of them are downloaded, and none is asked for after the failure.
TEST_F(ParallelJobs, NoKeyStartsOnceOneHasFailed) {
  constexpr int kJobs = 8;
  const auto keys = Keys(40);
  std::map<std::string, KeyPlan> plans;
  // k5 fails once the seven keys after it are in flight, and they are
  // answered only once the run has reported that failure: events, not times,
  // however slow the machine.
  const std::string report = dir_ + "/report.jsonl";
  plans["k5"] = {0ms, 0ms, 404};
  plans["k5"].gets = 6 + kJobs - 1;
  for (int i = 6; i < 40; ++i) {
    plans["k" + std::to_string(i)].released = [report](const std::vector<Exchange>&) {
      return testing_support::ReadFile(report).find("\"key\":\"k5\"") != std::string::npos;
    };
  }
  SlowBucket bucket(plans);
  auto run = Run({"--jobs", std::to_string(kJobs), "--report", report, Config(bucket, keys)});
  EXPECT_EQ(run.out, "Get http://127.0.0.1:" + std::to_string(bucket.server().port()) +
                         "/k5: 404 Not Found\n");
  EXPECT_EQ(run.exit_code, 2);

  int failed_at = 0;
  for (const auto& e : bucket.log()) {
    if (e.kind == "get" && e.key == "k5") failed_at = e.answered;
  }
  int after_failing = 0;
  for (const auto& e : bucket.log()) {
    if (e.kind != "get" || std::stoi(e.key.substr(1)) <= 5) continue;
    ++after_failing;
    EXPECT_LT(e.arrived, failed_at) << e.key << " was asked for after k5 failed";
  }
  EXPECT_EQ(after_failing, kJobs - 1);
  // The keys in flight were finished, uploads included.
  int uploads = 0;
  for (const auto& e : bucket.log()) uploads += e.kind == "up";
  EXPECT_EQ(uploads, 5 + kJobs - 1);
}

// Each key's backup copy is answered before its download is asked for, and
// its upload follows the download, while keys overlap each other.
TEST_F(ParallelJobs, EachKeyIsCopiedBeforeItIsDownloaded) {
  const auto keys = Keys(24);
  std::map<std::string, KeyPlan> plans;
  for (int i = 0; i < 24; i += 3) plans["k" + std::to_string(i)].copy_delay = 60ms;
  for (int i = 1; i < 24; i += 3) plans["k" + std::to_string(i)].delay = 40ms;
  SlowBucket bucket(plans);
  auto run = Run({"--jobs", "8", Config(bucket, keys, "backup")});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);

  std::map<std::string, std::map<std::string, Exchange>> by_key;
  for (const auto& e : bucket.log()) {
    EXPECT_FALSE(by_key[e.key].contains(e.kind)) << e.kind << " " << e.key << " twice";
    by_key[e.key][e.kind] = e;
  }
  ASSERT_EQ(by_key.size(), keys.size());
  bool overlapped = false;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto& exchanges = by_key[key];
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_LT(exchanges["copy"].answered, exchanges["get"].arrived);
    EXPECT_LT(exchanges["get"].answered, exchanges["up"].arrived);
    // Another key's exchange arrived while this key's copy was pending.
    for (const auto& e : bucket.log()) {
      overlapped = overlapped || (e.key != key && e.arrived > exchanges["copy"].arrived &&
                                  e.arrived < exchanges["copy"].answered);
    }
  }
  EXPECT_TRUE(overlapped) << "the keys never ran at the same time";
}

// Every worker keeps its own connection to each endpoint for the whole run:
// N connections at most, and all N in use at once when answers are slow.
TEST_F(ParallelJobs, AtMostNConnectionsPerEndpoint) {
  // Beyond 64 jobs a thread runs several workers, each in a fiber of its
  // own, over connections the thread's workers share.
  for (const auto& [jobs, key_count] : {std::pair{1, 60}, {4, 60}, {7, 60}, {130, 390}}) {
    SCOPED_TRACE(jobs);
    const auto keys = Keys(key_count);
    emulator::Options options;
    options.root = dir_ + "/store-" + std::to_string(jobs);
    options.access_key = "ak";
    options.secret_key = "sk";
    options.bucket = "videos";
    options.other_buckets = {"backup"};
    // Long enough that no worker's connection is closed for idling, however
    // slow the machine; the program's exit closes them all anyway.
    options.keep_alive_seconds = 60;
    options.latency_ms = 10;
    auto started = emulator::Emulator::Start(options);
    ASSERT_TRUE(started) << started.error().text;
    auto& store = **started;
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(store.Put("videos", keys[i], i % 2 ? "#EXTM3U\nseg.ts\n" : "http://h/seg.ts\n"));
    }
    auto run = Run({"--jobs", std::to_string(jobs),
                    Config(store.DownloadDomain(), store.ManagementHost(), store.UploadHost(), keys,
                           "backup")});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exit_code, 0);
    const auto stats = store.stats();
    EXPECT_EQ(stats.download.requests, keys.size());
    EXPECT_EQ(stats.upload.requests, keys.size() / 2);
    for (auto [name, endpoint] :
         {std::pair{"download", stats.download}, std::pair{"management", stats.management},
          std::pair{"upload", stats.upload}}) {
      SCOPED_TRACE(name);
      EXPECT_LE(endpoint.connections, static_cast<uint64_t>(jobs));
      EXPECT_LE(endpoint.peak_connections, static_cast<uint64_t>(jobs));
    }
    // How many of a hundred workers download at once depends on the machine.
    if (jobs > 7) continue;
    EXPECT_EQ(stats.download.peak_connections, static_cast<uint64_t>(jobs))
        << "the workers never downloaded at the same time";
  }
}

TEST_F(ParallelJobs, StacksTheSystemWillNotGiveStopTheRunAtItsStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  SlowBucket bucket({});
  const std::string config = Config(bucket, Keys(3));
  // Half a gibibyte of address space: the program and its libraries fit,
  // 1,024 jobs' stacks (a rewrite's worker has one exchange in flight) do not.
  const auto run = testing_support::RunProgram(
      "/bin/sh",
      {"-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", UNHOST_BINARY, "--jobs", "1024", config});
  const size_t mib = platform::FiberStacks::BytesFor(1024) >> 20;
  EXPECT_EQ(run.out, "--jobs 1024 needs " + std::to_string(mib) +
                         " MiB of address space for its stacks; ulimit -v allows 512 MiB in all\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_TRUE(bucket.log().empty()) << "the run contacted the bucket";
}

}  // namespace
