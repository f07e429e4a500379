// Runs the built `unhost` program with --overlap against a bucket that logs
// every exchange and answers chosen ones late or with a failure, and checks
// that a key's exchanges really go out at once, that its upload still waits
// for its backup, that only a failed exchange is sent again, and that the
// lines and files are those of the same run without --overlap.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "batch/stop_request.h"
#include "platform/crypto.h"
#include "storage/content_hash.h"
#include "testing/faulty_bucket.h"
#include "testing/in_process_run.h"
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
  std::string kind;  // "copy", "restore", "stat", "stat_bak", "get" or "up"
  std::string key;
  int arrived = 0;
  int answered = 0;
};

using Objects = std::map<std::string, std::string>;

// A bucket "videos" and its backup bucket "backup" behind one loopback
// server, served as the service and the download domain serve them. A
// script may fail chosen tries of a key's exchanges, and hold an answer (a
// minute at most) until the log says so, then for `slow` longer.
class ScriptedBucket {
 public:
  // The statuses of the tries of one kind of exchange of one key, in order;
  // 0 for an answer as usual, and as usual once they are used up.
  using Script = std::map<std::pair<std::string, std::string>, std::vector<int>>;
  // Whether `exchange` may be answered now, given the log.
  using Release = std::function<bool(const Exchange& exchange, const std::vector<Exchange>& log)>;

  ScriptedBucket(Objects objects, Objects backups, Script script = {}, Release release = {},
                 std::chrono::milliseconds slow = 0ms)
      : buckets_{{"videos", std::move(objects)}, {"backup", std::move(backups)}},
        script_(std::move(script)),
        release_(std::move(release)),
        slow_(slow),
        server_([this](const RecordedRequest& r) { return Answer(r); }) {}

  const LoopbackServer& server() const { return server_; }
  std::vector<Exchange> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  Objects objects(const std::string& bucket) const {
    std::lock_guard lock(mutex_);
    return buckets_.at(bucket);
  }
  // The exchanges of `kind` about `key`, in the order they arrived.
  std::vector<Exchange> Of(const std::string& kind, const std::string& key) const {
    std::vector<Exchange> found;
    for (const Exchange& e : log()) {
      if (e.kind == kind && e.key == key) found.push_back(e);
    }
    return found;
  }

 private:
  // "bucket:key" out of an encoded entry.
  static std::pair<std::string, std::string> Entry(const std::string& encoded) {
    const std::string entry = platform::Base64UrlDecode(encoded).value_or(":");
    const size_t colon = entry.find(':');
    return {entry.substr(0, colon), entry.substr(colon + 1)};
  }

  Reply Answer(const RecordedRequest& request) {
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    std::vector<std::string> parts;  // of the target, between slashes
    for (size_t at = 1; at <= request.target.size();) {
      const size_t slash = std::min(request.target.find('/', at), request.target.size());
      parts.push_back(request.target.substr(at, slash - at));
      at = slash + 1;
    }
    Exchange exchange;
    std::pair<std::string, std::string> from, to;
    std::string uploaded;
    if (request.method == "GET") {
      exchange.kind = "get";
      exchange.key = request.target.substr(1);
    } else if (parts[0] == "copy") {
      from = Entry(parts[1]);
      to = Entry(parts[2]);
      exchange.kind = parts.size() > 3 ? "restore" : "copy";
      exchange.key = from.second;
    } else if (parts[0] == "stat") {
      from = Entry(parts[1]);
      exchange.kind = from.first == "backup" ? "stat_bak" : "stat";
      exchange.key = from.second;
    } else {
      exchange.kind = "up";
      std::tie(exchange.key, uploaded) = testing_support::UploadedObject(request.body);
    }
    std::unique_lock lock(mutex_);
    exchange.arrived = ++events_;
    const size_t index = log_.size();
    log_.push_back(exchange);
    changed_.notify_all();
    if (release_) {
      changed_.wait_for(lock, 60s, [&] { return release_(log_[index], log_); });
      lock.unlock();
      std::this_thread::sleep_for(slow_);
      lock.lock();
    }
    log_[index].answered = ++events_;
    changed_.notify_all();
    int tries = 0;
    for (const Exchange& e : log_) tries += e.kind == exchange.kind && e.key == exchange.key;
    const std::vector<int>& statuses = script_[{exchange.kind, exchange.key}];
    if (tries <= static_cast<int>(statuses.size()) && statuses[tries - 1] != 0) {
      return MakeReply(statuses[tries - 1], "Scripted", json, R"({"error":"scripted fault"})");
    }
    Objects& videos = buckets_.at("videos");
    if (exchange.kind == "get") {
      const auto found = videos.find(exchange.key);
      if (found == videos.end()) return MakeReply(404, "Not Found");
      return MakeReply(200, "OK", {}, found->second);
    }
    if (exchange.kind == "up") {
      videos[exchange.key] = uploaded;
      return MakeReply(200, "OK", json,
                       R"({"hash":")" + storage::ContentHash(uploaded) + R"(","key":")" +
                           exchange.key + R"("})");
    }
    const Objects& source = buckets_.at(from.first);
    const auto found = source.find(from.second);
    if (found == source.end()) {
      return MakeReply(612, "", json, R"({"error":"no such file or directory"})");
    }
    if (exchange.kind == "stat" || exchange.kind == "stat_bak") {
      return MakeReply(200, "OK", json,
                       R"({"fsize":)" + std::to_string(found->second.size()) + R"(,"hash":")" +
                           storage::ContentHash(found->second) + R"(","putTime":1})");
    }
    Objects& target = buckets_.at(to.first);
    if (exchange.kind == "copy" && target.contains(to.second)) {
      return MakeReply(614, "", json, R"({"error":"file exists"})");
    }
    target[to.second] = found->second;
    return MakeReply(200, "OK", json, "{}");
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Objects> buckets_;
  Script script_;
  Release release_;
  std::chrono::milliseconds slow_;
  int events_ = 0;
  std::vector<Exchange> log_;
  LoopbackServer server_;
};

// Whether the log holds an exchange of `kind` about `key` that has arrived.
bool Arrived(const std::vector<Exchange>& log, const std::string& kind, const std::string& key) {
  for (const Exchange& e : log) {
    if (e.kind == kind && e.key == key) return true;
  }
  return false;
}

const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\nhttp://cdn1/seg/2.ts\n";
const std::string kClean = "#EXTM3U\n/seg/1.ts\n";

class Overlap : public testing_support::ProgramTest {
 protected:
  Overlap() : ProgramTest("unhost-overlap") {}

  // What a run printed and wrote, and what the bucket held after it.
  struct Seen {
    std::string out;
    int exit_code = -1;
    std::string report;
    std::string failed_keys;
    Objects objects;
    Objects backups;
  };

  Seen Run(const ScriptedBucket& bucket, const std::vector<std::string>& keys,
           std::vector<std::string> options) {
    std::string text;
    for (const auto& key : keys) text += key + "\n";
    WriteKeys(text);
    const std::string report = dir_ + "/report.jsonl";
    const std::string failed = dir_ + "/failed.txt";
    options.insert(options.end(), {"--report", report, "--failed-keys", failed});
    options.push_back(WriteConfig(bucket.server(), "backup"));
    const testing_support::ProgramRun run = ProgramTest::Run(options);
    // Each bucket has a port of its own; the texts are compared without it.
    const auto without_origin = [&](std::string text) {
      const std::string origin = bucket.server().origin();
      for (size_t at = text.find(origin); at != std::string::npos; at = text.find(origin, at)) {
        text.replace(at, origin.size(), "{origin}");
      }
      return text;
    };
    return {without_origin(run.out),
            run.exit_code,
            without_origin(testing_support::ReadFile(report)),
            testing_support::ReadFile(failed),
            bucket.objects("videos"),
            bucket.objects("backup")};
  }
};

// Each key's copy (and, with --verify, its stat) is answered only once its
// download has arrived, and late: the upload still comes after the copy's
// answer, and the backup's stat after it too.
TEST_F(Overlap, ExchangesGoOutTogetherAndTheUploadWaitsForTheCopy) {
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5"};
  Objects objects;
  for (const auto& key : keys) objects[key] = kPlaylist;
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "--verify" : "without --verify");
    ScriptedBucket bucket(
        objects, {}, {},
        [verify](const Exchange& e, const std::vector<Exchange>& log) {
          if (e.kind != "copy") return true;
          return Arrived(log, "get", e.key) && (!verify || Arrived(log, "stat", e.key));
        },
        100ms);
    std::vector<std::string> options = {"--overlap", "--jobs", "3", "-v"};
    if (verify) options.push_back("--verify");
    const Seen seen = Run(bucket, keys, options);
    EXPECT_EQ(seen.exit_code, 0) << seen.out;
    for (const auto& key : keys) {
      SCOPED_TRACE(key);
      EXPECT_EQ(seen.objects.at(key), "#EXTM3U\n/seg/1.ts\n/seg/2.ts\n");
      EXPECT_EQ(seen.backups.at(key), kPlaylist);
      const auto copy = bucket.Of("copy", key);
      const auto get = bucket.Of("get", key);
      const auto up = bucket.Of("up", key);
      ASSERT_EQ(copy.size(), 1u);
      ASSERT_EQ(get.size(), 1u);
      ASSERT_EQ(up.size(), 1u);
      EXPECT_LT(get[0].arrived, copy[0].answered) << "the download waited for the copy";
      EXPECT_LT(copy[0].answered, up[0].arrived) << "uploaded before its backup was answered";
      EXPECT_LT(get[0].answered, up[0].arrived);
      if (verify) {
        const auto stat = bucket.Of("stat", key);
        const auto stat_bak = bucket.Of("stat_bak", key);
        ASSERT_EQ(stat.size(), 1u);
        ASSERT_EQ(stat_bak.size(), 1u);
        EXPECT_LT(stat[0].arrived, copy[0].answered) << "the stat waited for the copy";
        EXPECT_LT(copy[0].answered, stat_bak[0].arrived);
        EXPECT_LT(stat_bak[0].answered, up[0].arrived);
      }
    }
  }
}

// With --skip-live what can go together does: the download and --verify's
// stat go out at once (the download is answered only once the stat has
// arrived), while the copy waits for the download, which tells whether there
// is anything to store; a live playlist and one that needs no change are not
// copied at all.
TEST_F(Overlap, SkipLiveSendsTheStatWithTheDownloadAndTheCopyAfterIt) {
  const std::string live = "#EXTM3U\n#EXTINF:4,\nhttp://cdn1/7.ts\n";
  const Objects objects = {{"vod", kPlaylist}, {"clean", kClean}, {"live", live}};
  ScriptedBucket bucket(objects, {}, {}, [](const Exchange& e, const std::vector<Exchange>& log) {
    return e.kind != "get" || Arrived(log, "stat", e.key);
  });
  const Seen seen =
      Run(bucket, {"vod", "clean", "live"}, {"--overlap", "--skip-live", "--verify", "-v"});
  EXPECT_EQ(seen.out,
            "\"vod\": rewritten (2 lines changed), verified, backup made\n"
            "\"clean\": unchanged, verified, no backup needed\n"
            "\"live\": skipped, live playlist\n"
            "left absolute: 1 address in 1 skipped live key (--skip-live left it)\n");
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.backups, (Objects{{"vod", kPlaylist}}));
  EXPECT_EQ(seen.objects.at("vod"), "#EXTM3U\n/seg/1.ts\n/seg/2.ts\n");
  EXPECT_EQ(seen.objects.at("live"), live);
  EXPECT_NE(seen.report.find(R"("key":"clean","outcome":"unchanged","lines_changed":0,)"),
            std::string::npos)
      << seen.report;
  EXPECT_NE(seen.report.find(R"("backup":"not_needed")"), std::string::npos) << seen.report;
  const auto get = bucket.Of("get", "vod");
  const auto stat = bucket.Of("stat", "vod");
  const auto copy = bucket.Of("copy", "vod");
  const auto up = bucket.Of("up", "vod");
  ASSERT_EQ(get.size(), 1u);
  ASSERT_EQ(stat.size(), 1u);
  ASSERT_EQ(copy.size(), 1u);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_LT(stat[0].arrived, get[0].answered) << "the stat waited for the download";
  EXPECT_LT(get[0].answered, copy[0].arrived) << "copied before the download told what to store";
  EXPECT_LT(copy[0].answered, up[0].arrived);
  EXPECT_TRUE(bucket.Of("copy", "clean").empty());
  EXPECT_TRUE(bucket.Of("copy", "live").empty());
  EXPECT_TRUE(bucket.Of("stat", "live").size() <= 1u);
}

// Faults of every exchange, one key each, under --keep-going and --retries 2:
// with --overlap every line, the report and the failed keys are those of the
// run without it, and so is the bucket after; only the exchange that failed
// is sent again, and a failed copy leaves its playlist alone.
TEST_F(Overlap, LinesFilesAndBucketAreThoseOfTheRunWithoutIt) {
  const std::vector<std::string> keys = {"plain",     "clean",      "copy-refused", "copy-flaky",
                                         "get-flaky", "both-flaky", "copy-gives",   "get-gives",
                                         "up-flaky",  "exists",     "missing",      "stat-flaky"};
  Objects objects, backups;
  for (const auto& key : keys) objects[key] = kPlaylist;
  objects["clean"] = kClean;
  objects.erase("missing");
  backups["exists"] = "an older backup";
  const ScriptedBucket::Script script = {
      {{"copy", "copy-refused"}, {400}}, {{"copy", "copy-flaky"}, {503}},
      {{"get", "get-flaky"}, {503}},     {{"copy", "both-flaky"}, {503, 502}},
      {{"get", "both-flaky"}, {503}},    {{"copy", "copy-gives"}, {503, 503, 503}},
      {{"get", "copy-gives"}, {503}},    {{"get", "get-gives"}, {503, 503, 404}},
      {{"up", "up-flaky"}, {503}},       {{"stat", "stat-flaky"}, {503}},
  };
  struct Case {
    std::string name;
    std::vector<std::string> options;
  } cases[] = {
      {"rewrite", {}},
      {"--verify", {"--verify"}},
      {"--dry-run", {"--dry-run"}},
      // A thread for every few workers, whose side exchanges are fibers too.
      {"--verify at 200 jobs", {"--verify", "--jobs", "200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"-k", "-v", "--retries", "2", "--jobs", "4"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ScriptedBucket without(objects, backups, script);
    const Seen expected = Run(without, keys, options);
    options.push_back("--overlap");
    ScriptedBucket with(objects, backups, script);
    const Seen seen = Run(with, keys, options);
    EXPECT_EQ(seen.out, expected.out);
    EXPECT_EQ(seen.exit_code, expected.exit_code);
    EXPECT_EQ(seen.report, expected.report);
    EXPECT_EQ(seen.failed_keys, expected.failed_keys);
    EXPECT_EQ(seen.objects, expected.objects);
    EXPECT_EQ(seen.backups, expected.backups);
    EXPECT_NE(expected.out.find("\"plain\": "), std::string::npos) << expected.out;

    EXPECT_EQ(seen.objects.at("copy-refused"), kPlaylist) << "a failed copy left it alone";
    const bool dry_run = c.name == "--dry-run";
    // Each exchange was tried as often as it failed, plus once.
    const struct {
      std::string kind, key;
      size_t tries;
    } tries[] = {
        {"get", "copy-refused", 1},
        {"copy", "copy-flaky", dry_run ? 0u : 2u},
        {"get", "copy-flaky", 1},
        {"copy", "get-flaky", dry_run ? 0u : 1u},
        {"get", "get-flaky", 2},
        {"copy", "both-flaky", dry_run ? 0u : 3u},
        {"get", "both-flaky", dry_run ? 2u : 2u},
        {"get", "copy-gives", dry_run ? 2u : 1u},
        {"up", "up-flaky", dry_run ? 0u : 2u},
        {"stat", "stat-flaky", c.name.starts_with("--verify") ? 2u : 0u},
    };
    for (const auto& t : tries) {
      SCOPED_TRACE(t.kind + " " + t.key);
      EXPECT_EQ(with.Of(t.kind, t.key).size(), t.tries);
    }
  }
}

// In-process, the stop comes as k2's copy arrives, and that copy is answered
// only after k2's download has arrived: the key waits for its copy, then
// ends undone, its playlist not stored; no key starts after it.
TEST_F(Overlap, StopStoresNothingAndWaitsForTheCopyInFlight) {
  batch::StopRequest stop;
  ScriptedBucket bucket({{"k1", kPlaylist}, {"k2", kPlaylist}, {"k3", kPlaylist}}, {}, {},
                        [&stop](const Exchange& e, const std::vector<Exchange>& log) {
                          if (e.kind != "copy" || e.key != "k2") return true;
                          stop.Request(SIGINT);
                          return Arrived(log, "get", "k2");
                        });
  WriteKeys("k1\nk2\nk3\n");
  const std::vector<std::string> args = {"unhost", "--overlap",
                                         WriteConfig(bucket.server(), "backup")};
  const auto [status, printed] = testing_support::RunInProcess(args, stop);
  EXPECT_EQ(status, 130);
  EXPECT_EQ(printed,
            "interrupted by SIGINT: 1 keys handled; run again with --from-line 2 to go on\n");
  const Objects objects = bucket.objects("videos");
  EXPECT_EQ(objects.at("k1"), "#EXTM3U\n/seg/1.ts\n/seg/2.ts\n");
  EXPECT_EQ(objects.at("k2"), kPlaylist) << "downloaded, but not stored after the stop";
  EXPECT_EQ(bucket.objects("backup").at("k2"), kPlaylist) << "its copy was answered";
  EXPECT_TRUE(bucket.Of("up", "k2").empty());
  EXPECT_TRUE(bucket.Of("get", "k3").empty());
}

// A restore's two stats go out together: the backup's is answered only once
// the object's has arrived. Its lines and files are those of a restore
// without --overlap.
TEST_F(Overlap, RestoreSendsBothStatsTogether) {
  const std::vector<std::string> keys = {"same", "changed", "gone", "no-backup", "flaky"};
  const Objects objects = {
      {"same", kPlaylist}, {"changed", kClean}, {"no-backup", kPlaylist}, {"flaky", kClean}};
  const Objects backups = {
      {"same", kPlaylist}, {"changed", kPlaylist}, {"gone", kPlaylist}, {"flaky", kPlaylist}};
  const ScriptedBucket::Script script = {{{"stat", "flaky"}, {503}}};
  const std::vector<std::string> options = {"--restore", "-k",     "-v", "--retries",
                                            "1",         "--jobs", "2"};
  ScriptedBucket without(objects, backups, script);
  const Seen expected = Run(without, keys, options);
  ScriptedBucket with(objects, backups, script,
                      [](const Exchange& e, const std::vector<Exchange>& log) {
                        return e.kind != "stat_bak" || Arrived(log, "stat", e.key);
                      });
  std::vector<std::string> overlapped = options;
  overlapped.push_back("--overlap");
  const Seen seen = Run(with, keys, overlapped);
  EXPECT_EQ(seen.out, expected.out);
  EXPECT_EQ(seen.exit_code, 2);
  EXPECT_EQ(seen.report, expected.report);
  EXPECT_EQ(seen.failed_keys, "no-backup\n");
  EXPECT_EQ(seen.objects, expected.objects);
  EXPECT_EQ(seen.objects.at("changed"), kPlaylist);
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto stat_bak = with.Of("stat_bak", key);
    const auto stat = with.Of("stat", key);
    ASSERT_EQ(stat_bak.size(), 1u) << "only the object's stat was tried again";
    ASSERT_FALSE(stat.empty());
    EXPECT_LT(stat[0].arrived, stat_bak[0].answered);
  }
  EXPECT_EQ(with.Of("stat", "flaky").size(), 3u) << "two tries, then the confirmation";
}

}  // namespace
