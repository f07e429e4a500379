// The operator's controls, end to end through the built program against a
// loopback bucket: the command line, keeping going past failures, the failed
// keys file, dry runs, reports, retries, time limits and interrupts. Each case
// checks what the operator sees (standard output, status) and what the bucket
// holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "batch/keys_reader.h"
#include "command/options.h"
#include "platform/json_reader.h"
#include "testing/child_process.h"
#include "testing/config_json.h"
#include "testing/faulty_bucket.h"
#include "testing/in_process_run.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/terminal_child.h"

namespace {

using testing_support::ReadFile;

using testing_support::FaultyBucket;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\nhttp://cdn1/seg/2.ts\n";
const std::string kRewritten = "#EXTM3U\n/seg/1.ts\n/seg/2.ts\n";
const std::string kClean = "#EXTM3U\nseg/1.ts\n";

class OperatorControls : public ::testing::Test {
 protected:
  // A configuration that points every peer at `bucket`, over `keys`.
  std::string Config(const FaultyBucket& bucket, const std::string& keys,
                     const std::string& bucket_bak = "") {
    const std::string keys_path = dir_.Write("keys.txt", keys);
    const std::string origin = bucket.server().origin();
    return dir_.Write("config.json", testing_support::ConfigJson({{"domain", origin.substr(7)},
                                                                  {"access_key", "ak"},
                                                                  {"secret_key", "sk"},
                                                                  {"bucket", "videos"},
                                                                  {"bucket_bak", bucket_bak},
                                                                  {"keys_file_loc", keys_path},
                                                                  {"management_host", origin},
                                                                  {"upload_host", origin}}));
  }
  testing_support::ProgramRun Run(std::vector<std::string> args) {
    auto run = testing_support::RunProgram(UNHOST_BINARY, args);
    EXPECT_EQ(run.err, "") << "nothing goes to standard error without --progress";
    return run;
  }
  // "Get <origin>/<key>: 404 Not Found", as a missing key fails.
  static std::string Missing(const FaultyBucket& bucket, const std::string& key) {
    return "Get " + bucket.server().origin() + "/" + key + ": 404 Not Found";
  }

  testing_support::TempDir dir_{"unhost-controls"};
};

TEST_F(OperatorControls, CommandLineProblemsAreUsageErrorsThatContactNothing) {
  FaultyBucket bucket({{"a", kPlaylist}});
  const std::string config = Config(bucket, "a\n");
  const std::string usage = std::string(command::kUsageLine) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--jbos", config}, "unhost: unknown option \"--jbos\""},
      {{"-x", config}, "unhost: unknown option \"-x\""},
      {{"--jobs"}, "unhost: option \"--jobs\" needs a value (N)"},
      {{"-j0", config}, ""},
      {{"--jobs=1025", config}, ""},
      {{"--rate=0", config}, ""},
      {{"--retries", "eleven", config}, ""},
      {{"--shard", "3/3", config}, ""},
      {{"-k"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto run = Run(c.args);
    EXPECT_EQ(run.exit_code, 255);
    ASSERT_TRUE(run.out.ends_with(usage)) << run.out;
    const std::string problem = run.out.substr(0, run.out.size() - usage.size());
    EXPECT_TRUE(problem.starts_with("unhost: ") && problem.ends_with("\n") &&
                problem.find('\n') == problem.size() - 1)
        << problem;
    if (!c.first_line.empty()) {
      EXPECT_EQ(problem, c.first_line + "\n");
    }
  }
  EXPECT_TRUE(bucket.server().requests().empty());
}

TEST_F(OperatorControls, OptionsStandAnywhereBeforeDoubleDash) {
  FaultyBucket bucket({{"a", kPlaylist}});
  const std::string config = Config(bucket, "a\n");
  const std::string usage = std::string(command::kUsageLine) + "\n";
  // Options after the path count as before it; nothing is stored by any of these.
  const struct {
    std::vector<std::string> args;
    std::string out_begins;
    int status;
  } cases[] = {
      {{config, "--dry-run", "--verbose"},
       "no backup bucket: playlists are rewritten without backups\n"
       "\"a\": 2 lines would change\n  before \"http://cdn1/seg/1.ts\"\n",
       0},
      {{config, "-n"}, "\"a\": 2 lines would change\n", 0},
      {{config, "--help"}, "usage: unhost [options] <config_file_path>\n", 0},
      {{config, "-v", "--jbos"}, "unhost: unknown option \"--jbos\"\n" + usage, 255},
      {{config, "--jobs"}, "unhost: option \"--jobs\" needs a value (N)\n" + usage, 255},
      {{"--", "-k", "-n"}, "open -k: no such file or directory\n", 255},
      {{"-n", "--", "-k"}, "open -k: no such file or directory\n", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto run = Run(c.args);
    EXPECT_TRUE(run.out.starts_with(c.out_begins)) << run.out;
    EXPECT_EQ(run.exit_code, c.status);
  }
  EXPECT_EQ(bucket.objects().at("a"), kPlaylist);
  EXPECT_EQ(bucket.server().requests().size(), 2u) << "only the two dry runs' downloads";

  // Later arguments that are not options are still ignored.
  auto plain = Run({config, "ignored"});
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(bucket.objects().at("a"), kRewritten);

  auto verbose = Run({"--verbose", "--jobs=2", config, "-j", "3"});
  EXPECT_EQ(verbose.out,
            "no backup bucket: playlists are rewritten without backups\n"
            "\"a\": unchanged, backup off\n");
  EXPECT_EQ(verbose.exit_code, 0);

  auto help = Run({"--help", "--jbos"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: unhost [options] <config_file_path>")) << help.out;
  for (const char* option :
       {"--keep-going", "--failed-keys", "--retries", "--dry-run", "--verbose", "--summary",
        "--report", "--progress", "--max-time", "--jobs", "--checkpoint", "--shard", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  auto version = Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("unhost 1.0.0\n")) << version.out;
}

TEST_F(OperatorControls, OutputFilesMayNotBeTheInputs) {
  FaultyBucket bucket({{"a", kPlaylist}});
  const std::string config = Config(bucket, "a\n");
  const std::string keys_path = dir_.Path("keys.txt");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--report", keys_path, config},
           {"--failed-keys", dir_.path() + "/./config.json", config},
           {"--checkpoint", keys_path, config}}) {
    SCOPED_TRACE(args[0]);
    auto run = Run(args);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(run.out.starts_with("invalid configuration: " + args[0])) << run.out;
    EXPECT_EQ(ReadFile(keys_path), "a\n");
  }
  EXPECT_TRUE(bucket.server().requests().empty());
}

TEST_F(OperatorControls, KeepGoingHandlesEveryKeyAndNamesEachFailure) {
  FaultyBucket bucket({{"good1", kPlaylist}, {"clean", kClean}, {"good2", kPlaylist}});
  // Keys that fail to download, with bytes a line must show: blanks, a quote,
  // a CR at the end, bytes that are not UTF-8.
  const std::vector<std::string> failing = {"mis sing", "quo\"te", "cr\r", "bad\xff\xfe"};
  const std::string keys = "good1\n" + failing[0] + "\n" + failing[1] + "\nclean\n" + failing[2] +
                           "\r\n" + failing[3] + "\ngood2\n";
  const std::string failed_keys = dir_.Path("failed.txt");
  // Three jobs: the lines still come in keys-file order.
  auto run = Run({"-k", "-j3", "--failed-keys", failed_keys, "--summary", Config(bucket, keys)});
  EXPECT_EQ(run.exit_code, 2);
  const std::string origin = bucket.server().origin();
  const std::string expected = "\"mis sing\": Get " + origin + "/mis%20sing: 404 Not Found\n" +
                               "\"quo\\\"te\": Get " + origin + "/quo%22te: 404 Not Found\n" +
                               "\"cr\\r\": Get " + origin + "/cr%0D: 404 Not Found\n" +
                               "\"bad\\xff\\xfe\": Get " + origin + "/bad%FF%FE: 404 Not Found\n";
  ASSERT_TRUE(run.out.starts_with(expected)) << run.out;
  EXPECT_TRUE(run.out.substr(expected.size())
                  .starts_with("summary: 7 keys handled, 2 rewritten, 1 unchanged, 4 failed"))
      << run.out;
  EXPECT_EQ(bucket.objects().at("good1"), kRewritten);
  EXPECT_EQ(bucket.objects().at("good2"), kRewritten);

  // The failed keys file, read back as a keys file, gives exactly those keys.
  auto file = platform::InputFile::Open(failed_keys);
  ASSERT_TRUE(file);
  batch::KeysReader reader(std::move(*file));
  std::vector<std::string> read_back;
  while (auto key = reader.Next()) read_back.push_back(*key);
  EXPECT_EQ(read_back, failing);
}

TEST_F(OperatorControls, DryRunSendsNothingToTheService) {
  FaultyBucket bucket({{"a", kPlaylist}, {"clean", kClean}});
  auto run = Run({"-n", "-v", "--jobs", "2", Config(bucket, "a\nclean\n", "backup")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "\"a\": 2 lines would change\n"
            "  before \"http://cdn1/seg/1.ts\"\n"
            "  after  \"/seg/1.ts\"\n"
            "  before \"http://cdn1/seg/2.ts\"\n"
            "  after  \"/seg/2.ts\"\n"
            "\"clean\": unchanged, no backup in a dry run\n");
  for (const auto& request : bucket.server().requests()) {
    EXPECT_EQ(request.method, "GET") << "no copy and no upload in a dry run";
  }
  EXPECT_EQ(bucket.objects().at("a"), kPlaylist);
}

TEST_F(OperatorControls, ReportHasOneObjectPerKeyInOrder) {
  FaultyBucket bucket({{"a", kPlaylist}, {"clean", kClean}});
  const std::string report = dir_.Path("report.jsonl");
  auto run = Run({"-k", "--report", report, Config(bucket, "a\nmissing\nclean\n\xff\n", "bak")});
  EXPECT_EQ(run.exit_code, 2);
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(report));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  struct Fields {
    uint64_t line = 0;
    std::string key, key_base64, outcome, backup, error;
    uint64_t lines_changed = 0, bytes_before = 0, bytes_after = 0, attempts = 0;
  };
  const Fields expected[] = {
      {1, "a", "", "rewritten", "made", "", 2, kPlaylist.size(), kRewritten.size(), 1},
      {2, "missing", "", "failed", "made", Missing(bucket, "missing"), 0, 0, 0, 1},
      {3, "clean", "", "unchanged", "made", "", 0, kClean.size(), kClean.size(), 1},
      {4, "", "/w==", "failed", "made", "Get " + bucket.server().origin() + "/%FF: 404 Not Found",
       0, 0, 0, 1},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    Fields got;
    const std::array<platform::json::Field, 10> fields = {{
        {"line", &got.line},
        {"key", &got.key},
        {"key_base64", &got.key_base64},
        {"outcome", &got.outcome},
        {"lines_changed", &got.lines_changed},
        {"bytes_before", &got.bytes_before},
        {"bytes_after", &got.bytes_after},
        {"backup", &got.backup},
        {"attempts", &got.attempts},
        {"error", &got.error},
    }};
    ASSERT_TRUE(platform::json::DecodeFirstValue(lines[i], "Report", fields));
    EXPECT_EQ(got.line, expected[i].line);
    EXPECT_EQ(got.key, expected[i].key);
    EXPECT_EQ(got.key_base64, expected[i].key_base64);
    EXPECT_EQ(got.outcome, expected[i].outcome);
    EXPECT_EQ(got.backup, expected[i].backup);
    EXPECT_EQ(got.error, expected[i].error);
    EXPECT_EQ(got.lines_changed, expected[i].lines_changed);
    EXPECT_EQ(got.bytes_before, expected[i].bytes_before);
    EXPECT_EQ(got.bytes_after, expected[i].bytes_after);
    EXPECT_EQ(got.attempts, expected[i].attempts);
  }
}

TEST_F(OperatorControls, RetriesOnlyWhatMayPass) {
  struct Case {
    std::string name;
    // Answers request number `n` (from 1) of the kind the case is about.
    std::function<std::optional<Reply>(const RecordedRequest&, int n)> serve;
    bool counts_copies;  // the case is about copies; else downloads
    std::string out;
    int exit_code;
    int tries;
    std::string object;
  } cases[] = {
      {"download answered 503 twice, then the playlist",
       [](const RecordedRequest&, int n) -> std::optional<Reply> {
         if (n <= 2) return MakeReply(503, "Service Unavailable", {{"Retry-After", "0"}});
         return std::nullopt;
       },
       false, "\"a\": rewritten (2 lines changed), backup made, 3 attempts\n", 0, 3, kRewritten},
      {"download answered 400: final at once",
       [](const RecordedRequest&, int) -> std::optional<Reply> {
         return MakeReply(400, "Bad Request");
       },
       false, "Get {origin}/a: 400 Bad Request\n", 2, 1, kPlaylist},
      {"copy answer lost, then refused as existing: the lost one made it",
       [](const RecordedRequest&, int n) -> std::optional<Reply> {
         if (n == 1) return Reply("", true);
         return MakeReply(614, "", {{"Content-Type", "application/json"}},
                          "{\"error\":\"file exists\"}");
       },
       true, "\"a\": rewritten (2 lines changed), backup made, 2 attempts\n", 0, 2, kRewritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    int seen = 0;
    FaultyBucket bucket({{"a", kPlaylist}}, [&](const RecordedRequest& r) -> std::optional<Reply> {
      const bool relevant = c.counts_copies ? r.target.starts_with("/copy/") : r.method == "GET";
      if (!relevant) return std::nullopt;
      std::lock_guard lock(mutex);
      return c.serve(r, ++seen);
    });
    auto run = Run({"--retries=3", "-v", Config(bucket, "a\n", "bak")});
    std::string out = c.out;
    if (auto at = out.find("{origin}"); at != std::string::npos) {
      out.replace(at, 8, bucket.server().origin());
    }
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen, c.tries);
    }
    EXPECT_EQ(bucket.objects().at("a"), c.object);
  }
}

TEST_F(OperatorControls, ProgressGoesToTheTerminalOnStandardErrorOnly) {
  // Slow answers, so that the run lasts long enough to be drawn.
  std::map<std::string, std::string> objects;
  std::string keys;
  for (int i = 0; i < 20; ++i) {
    objects["k" + std::to_string(i)] = kPlaylist;
    keys += "k" + std::to_string(i) + "\n";
  }
  FaultyBucket bucket(objects, [](const RecordedRequest&) -> std::optional<Reply> {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::nullopt;
  });
  const std::string config = Config(bucket, keys);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  const std::string out_path = dir_.Path("out.txt");
  const pid_t pid =
      testing_support::StartOnTerminal(UNHOST_BINARY, {"--progress", config}, out_path, side);
  ASSERT_GT(pid, 0);
  // Reads what the terminal shows until the program is gone and the line is quiet.
  std::string shown;
  int wait_status = 0;
  bool exited = false;
  for (int rounds = 0; rounds < 200; ++rounds) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      char chunk[4096];
      const ssize_t n = read(terminal, chunk, sizeof chunk);
      if (n > 0) shown.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (exited) break;
    exited = waitpid(pid, &wait_status, WNOHANG) == pid;
  }
  if (!exited) {
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  }
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  EXPECT_EQ(ReadFile(out_path), "") << "standard output stays the tool's messages";
  EXPECT_NE(shown.find("/20 keys"), std::string::npos) << shown;
  EXPECT_TRUE(shown.starts_with("\r")) << shown;
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the line is cleared at the end: " << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line, redrawn in place";
}

// In-process: the stop comes from the server's side at a chosen moment, so
// that what was handled is known exactly.
TEST_F(OperatorControls, InterruptFinishesTheKeyInHandWithoutStoringIt) {
  batch::StopRequest stop;
  FaultyBucket bucket({{"k1", kPlaylist}, {"k2", kPlaylist}, {"k3", kPlaylist}, {"k4", kPlaylist}},
                      [&](const RecordedRequest& r) -> std::optional<Reply> {
                        if (r.target == "/k3") stop.Request(SIGINT);
                        return std::nullopt;
                      });
  const std::string report = dir_.Path("report.jsonl");
  const std::vector<std::string> args = {"unhost", "--summary", "--report", report,
                                         Config(bucket, "k1\nk2\nk3\nk4\n")};
  const auto [status, printed] = testing_support::RunInProcess(args, stop);
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(
      printed.starts_with("interrupted by SIGINT: 2 keys handled; run again with --from-line 3 "
                          "to go on\nsummary: 2 keys handled"))
      << printed;
  const auto objects = bucket.objects();
  EXPECT_EQ(objects.at("k1"), kRewritten);
  EXPECT_EQ(objects.at("k2"), kRewritten);
  EXPECT_EQ(objects.at("k3"), kPlaylist) << "downloaded, but abandoned before its upload";
  EXPECT_EQ(objects.at("k4"), kPlaylist);
  const std::string lines = ReadFile(report);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// --rate changes when requests go, never which: the same run with and without
// it sends each copy, download (a retry included) and upload once, and says the
// same.
TEST_F(OperatorControls, RateSendsEveryRequestOfTheRun) {
  std::map<std::string, std::string> objects;
  std::string keys;
  for (int i = 0; i < 12; ++i) {
    const std::string key = "k" + std::to_string(i);
    objects[key] = i % 2 == 0 ? kPlaylist : kClean;
    keys += key + "\n";
  }
  std::string unpaced_out;
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "--rate 1000" : "no --rate");
    std::mutex mutex;
    std::map<std::string, int> seen;
    bool refused_once = false;
    FaultyBucket bucket(objects, [&](const RecordedRequest& r) -> std::optional<Reply> {
      std::lock_guard lock(mutex);
      ++seen[r.target.starts_with("/copy/") ? "copy" : r.method == "POST" ? "up" : "get"];
      if (r.target == "/k3" && !refused_once) {
        refused_once = true;
        return MakeReply(503, "Service Unavailable", {{"Retry-After", "0"}});
      }
      return std::nullopt;
    });
    std::vector<std::string> args = {"--jobs", "4",  "--retries",
                                     "2",      "-v", Config(bucket, keys, "bak")};
    if (paced) args.insert(args.begin(), {"--rate", "1000"});
    auto run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    if (!paced) unpaced_out = run.out;
    EXPECT_EQ(run.out, unpaced_out);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::map<std::string, int>{{"copy", 12}, {"get", 13}, {"up", 6}}));
  }
}

// A service that asks the run to slow down gets a slower run, not failed
// keys: without --retries the refused exchanges go again under the pace, and
// the summary says how far the service brought it down. A 503 that asks for
// nothing is a failure as ever.
TEST_F(OperatorControls, SlowDownAnswersSlowTheRunAndFailNoKey) {
  struct Case {
    std::string name;
    Reply refusal;
    int exit_code;
  } cases[] = {
      {"429", MakeReply(429, "Too Many Requests"), 0},
      {"503 that says slow down",
       MakeReply(503, "Service Unavailable", {{"Content-Type", "application/json"}},
                 R"({"error":"slow down"})"),
       0},
      {"503 that does not", MakeReply(503, "Service Unavailable"), 2},
  };
  std::map<std::string, std::string> objects;
  std::string keys;
  for (int i = 0; i < 4; ++i) {
    objects["k" + std::to_string(i)] = kPlaylist;
    keys += "k" + std::to_string(i) + "\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    int refused = 0;
    FaultyBucket bucket(objects, [&](const RecordedRequest&) -> std::optional<Reply> {
      std::lock_guard lock(mutex);
      // The run's first request, whichever it is.
      if (refused < 1) {
        ++refused;
        return c.refusal;
      }
      return std::nullopt;
    });
    // Under a ceiling, so that the pace comes down to a known figure: half.
    auto run = Run({"--jobs", "2", "--rate", "40", "-k", "--summary", Config(bucket, keys, "bak")});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    if (c.exit_code == 0) {
      EXPECT_TRUE(last.starts_with("summary: 4 keys handled, 4 rewritten, 0 unchanged, 0 failed"))
          << run.out;
      EXPECT_TRUE(last.ends_with(" keys/s, slowed to 20 requests/s by the service\n")) << last;
      for (const auto& [key, bytes] : bucket.objects()) {
        if (key.starts_with("k")) {
          EXPECT_EQ(bytes, kRewritten) << key;
        }
      }
    } else {
      EXPECT_EQ(last.find("slowed to"), std::string::npos) << last;
    }
  }
}

// A stop cuts the waits for a turn at once: the requests that had no turn yet
// never go, and their keys are left for the next run, not failed.
TEST_F(OperatorControls, InterruptCutsTheWaitForATurn) {
  batch::StopRequest stop;
  std::map<std::string, std::string> objects;
  std::string keys;
  for (int i = 1; i <= 8; ++i) {
    objects["k" + std::to_string(i)] = kPlaylist;
    keys += "k" + std::to_string(i) + "\n";
  }
  std::mutex mutex;
  int seen = 0;
  // One a second, after a burst of three: the third asks for the stop a
  // second before any other request has its turn.
  FaultyBucket bucket(objects, [&](const RecordedRequest&) -> std::optional<Reply> {
    std::lock_guard lock(mutex);
    if (++seen == 3) stop.Request(SIGINT);
    return std::nullopt;
  });
  const std::vector<std::string> args = {"unhost", "--rate", "1",
                                         "--jobs", "8",      Config(bucket, keys, "bak")};
  const auto [status, printed] = testing_support::RunInProcess(args, stop);
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(printed.starts_with("interrupted by SIGINT: ")) << printed;
  EXPECT_EQ(printed.find("fail"), std::string::npos) << printed;
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, 3);
}

// With real signals: SIGTERM ends with 143 after the keys in hand; a second
// signal ends the run at once, before the answer it was waiting for.
// Holds the answers of a loopback bucket from a chosen request on, until the
// test lets them go: a run is then caught in its middle however fast or slow
// the machine, and the test waits for requests to arrive, never for a time.
class AnswerGate {
 public:
  // Counts `request`; holds it while `hold` says so and the gate is shut.
  void Pass(const RecordedRequest& request, const std::function<bool(int)>& hold) {
    std::unique_lock lock(mutex_);
    const int number = ++arrived_;
    if (request.method == "POST") ++posts_;
    changed_.notify_all();
    if (hold(number)) changed_.wait(lock, [&] { return open_; });
  }
  // Waits (a minute at most) until `ready` holds for the requests and posts so far.
  bool WaitFor(const std::function<bool(int, int)>& ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return ready(arrived_, posts_); });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int posts_ = 0;
  bool open_ = false;
};

TEST_F(OperatorControls, SignalsStopTheProgram) {
  struct Case {
    std::string name;
    int jobs;
    bool twice;
  } cases[] = {
      {"SIGTERM, one job", 1, false},
      {"SIGTERM, four jobs", 4, false},
      {"SIGINT twice", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> objects;
    std::string keys;
    for (int i = 0; i < 40; ++i) {
      objects["k" + std::to_string(i)] = kPlaylist;
      keys += "k" + std::to_string(i) + "\n";
    }
    AnswerGate gate;
    // With one signal, the answers after the first few wait for it; with two,
    // the first upload's answer comes only after the run has quit.
    FaultyBucket bucket(objects, [&](const RecordedRequest& r) -> std::optional<Reply> {
      gate.Pass(r, [&](int number) { return c.twice ? r.method == "POST" : number > 4; });
      return std::nullopt;
    });
    // Opened before the bucket stops, so that no answer is left waiting.
    struct OpenAtEnd {
      AnswerGate& gate;
      ~OpenAtEnd() { gate.Open(); }
    } open_at_end{gate};
    const std::string config = Config(bucket, keys);
    const std::string out_path = dir_.Path("out.txt");
    // Standard error on a terminal, where the run says when it has taken
    // the first signal.
    testing_support::TerminalChild program(UNHOST_BINARY,
                                           {"--jobs=" + std::to_string(c.jobs), config}, out_path);
    ASSERT_GT(program.pid, 0);
    const pid_t pid = program.pid;
    // The run has its signal handlers before its first request.
    ASSERT_TRUE(
        gate.WaitFor([&](int arrived, int posts) { return c.twice ? posts > 0 : arrived > 4; }));
    kill(pid, c.twice ? SIGINT : SIGTERM);
    ASSERT_TRUE(program.ReadUntil("stopping: waiting for ")) << program.shown;
    int wait_status = 0;
    if (c.twice) {
      kill(pid, SIGINT);
    } else {
      gate.Open();
    }
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait_status));
    const std::string printed = ReadFile(out_path);
    if (c.twice) {
      EXPECT_EQ(WEXITSTATUS(wait_status), 130);
      // Had it waited for the upload's answer, it would have said how far it got.
      EXPECT_EQ(printed, "");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(wait_status), 143);
    ASSERT_TRUE(printed.starts_with("interrupted by SIGTERM: ")) << printed;
    // Every key before the line it names is rewritten, that line's key is
    // not; with one job none after it is either, with more a key after it may
    // have been done already.
    const size_t from = printed.find("--from-line ");
    ASSERT_NE(from, std::string::npos);
    const int next = std::stoi(printed.substr(from + 12));
    const auto now = bucket.objects();
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(i);
      const std::string& object = now.at("k" + std::to_string(i));
      if (i + 1 < next) {
        EXPECT_EQ(object, kRewritten);
      } else if (i + 1 == next || c.jobs == 1) {
        EXPECT_EQ(object, kPlaylist);
      } else {
        EXPECT_TRUE(object == kPlaylist || object == kRewritten) << object;
      }
    }
  }
}

}  // namespace

namespace {

// Under --keep-going, a refusal that every key would meet (the credentials,
// the bucket) still ends the run after the key that met it, and says why.
TEST_F(OperatorControls, RefusedCredentialsOrBucketStopAKeepGoingRun) {
  const std::vector<std::pair<std::string, std::string>> json = {
      {"Content-Type", "application/json"}};
  const struct {
    std::string name;
    std::string bucket_bak;
    std::function<std::optional<Reply>(const RecordedRequest&)> serve;
    std::string out;
  } cases[] = {
      {"bad token on upload", "",
       [&](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "POST")
           return MakeReply(401, "Unauthorized", json, R"({"error":"bad token"})");
         return std::nullopt;
       },
       "\"a\": bad token\n"
       "stopping: the service refused the credentials (bad token); check access_key and "
       "secret_key\n"},
      {"no such backup bucket", "bak",
       [&](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.target.starts_with("/copy/")) {
           return MakeReply(631, "", json, R"({"error":"no such bucket"})");
         }
         return std::nullopt;
       },
       "\"a\": backup copy of key \"a\" into bucket \"bak\" failed: no such bucket\n"
       "stopping: the service has no such bucket (no such bucket); check bucket and "
       "bucket_bak\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyBucket bucket({{"a", kPlaylist}, {"b", kPlaylist}, {"c", kPlaylist}}, c.serve);
    auto run = Run({"-k", Config(bucket, "a\nb\nc\n", c.bucket_bak)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 2);
    for (const auto& request : bucket.server().requests()) {
      EXPECT_EQ(request.target.find("/b"), std::string::npos) << "no later key is tried";
    }
  }
}

// A key waiting to try again holds no worker: with one job, the keys after it
// are all done while it waits, and it then succeeds. The bucket refuses its
// download until every other key is stored, so a run that held the worker
// would spend its retries and fail the key.
TEST_F(OperatorControls, KeyWaitingToRetryLetsTheOthersPass) {
  std::map<std::string, std::string> objects = {{"slow", kPlaylist}};
  std::string keys = "slow\n";
  for (int i = 1; i <= 5; ++i) {
    objects["k" + std::to_string(i)] = kPlaylist;
    keys += "k" + std::to_string(i) + "\n";
  }
  std::mutex mutex;
  int stored = 0;
  FaultyBucket bucket(objects, [&](const RecordedRequest& r) -> std::optional<Reply> {
    std::lock_guard lock(mutex);
    if (r.method == "POST" && testing_support::UploadedObject(r.body).first != "slow") ++stored;
    if (r.target == "/slow" && stored < 5) {
      return MakeReply(503, "Service Unavailable", {{"Retry-After", "1"}});
    }
    return std::nullopt;
  });
  auto run = Run({"-v", "--retries", "10", "--jobs", "1", Config(bucket, keys)});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string out = run.out;
  EXPECT_TRUE(out.find("\"slow\": rewritten (2 lines changed), backup off, ") <
              out.find("\"k1\": rewritten"))
      << "its line still comes first: " << out;
  for (const auto& [key, bytes] : bucket.objects()) EXPECT_EQ(bytes, kRewritten) << key;
}

// --from-line starts at a line of the keys file; the lines keep their numbers.
TEST_F(OperatorControls, FromLineStartsAtThatLine) {
  FaultyBucket bucket({{"a", kPlaylist}, {"b", kPlaylist}, {"c", kPlaylist}, {"d", kClean}});
  const std::string config = Config(bucket, "a\nb\nc\nd\n");
  const std::string report = dir_.Path("report.jsonl");
  auto run = Run({config, "--from-line", "3", "--report", report});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> targets;
  for (const auto& request : bucket.server().requests()) {
    if (request.method == "GET") targets.push_back(request.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/c", "/d"}));
  const std::string lines = ReadFile(report);
  EXPECT_TRUE(lines.starts_with("{\"line\":3,\"key\":\"c\"")) << lines;
  EXPECT_NE(lines.find("{\"line\":4,\"key\":\"d\""), std::string::npos) << lines;

  auto past_the_end = Run({"--from-line=9", config});
  EXPECT_EQ(past_the_end.out, "");
  EXPECT_EQ(past_the_end.exit_code, 0);
}

// With --verbose, members that name nothing and a missing backup bucket are
// said once before the first key; without it the run is silent as ever.
TEST_F(OperatorControls, VerboseNamesConfigurationMistakes) {
  FaultyBucket bucket({{"a", kClean}});
  const std::string origin = bucket.server().origin();
  const std::string config = dir_.Write(
      "typo.json", testing_support::ConfigJson({{"domain", origin.substr(7)},
                                                {"access_key", "ak"},
                                                {"secret_key", "sk"},
                                                {"bucket", "videos"},
                                                {"bucket_backup", "videos-bak"},
                                                {"keys_file_loc", dir_.Write("keys.txt", "a\n")},
                                                {"management_host", origin},
                                                {"upload_host", origin},
                                                {"bucket_backup", "again"}}));
  auto verbose = Run({"-v", config});
  EXPECT_EQ(verbose.out,
            "configuration member \"bucket_backup\" names nothing and is ignored\n"
            "no backup bucket: playlists are rewritten without backups\n"
            "\"a\": unchanged, backup off\n");
  auto quiet = Run({config});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.exit_code, 0);
}

// On a terminal, the first Ctrl-C says at once what the run waits for, and
// the second says that it quit.
TEST_F(OperatorControls, InterruptsSpeakOnATerminal) {
  AnswerGate gate;
  FaultyBucket bucket({{"a", kPlaylist}, {"b", kPlaylist}},
                      [&](const RecordedRequest& r) -> std::optional<Reply> {
                        gate.Pass(r, [&](int) { return r.method == "POST"; });
                        return std::nullopt;
                      });
  struct OpenAtEnd {
    AnswerGate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } open_at_end{gate};
  testing_support::TerminalChild program(UNHOST_BINARY, {Config(bucket, "a\nb\n")},
                                         dir_.Path("out.txt"));
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(gate.WaitFor([](int, int posts) { return posts > 0; }));
  kill(program.pid, SIGINT);
  EXPECT_TRUE(
      program.ReadUntil("stopping: waiting for 1 key in flight (Ctrl-C again to quit now)\r\n"))
      << program.shown;
  kill(program.pid, SIGINT);
  EXPECT_TRUE(
      program.ReadUntil("quit with keys in flight: none was half stored, and a new run "
                        "does them again\r\n"))
      << program.shown;
  int wait_status = 0;
  ASSERT_EQ(waitpid(program.pid, &wait_status, 0), program.pid);
  EXPECT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 130);
  EXPECT_EQ(ReadFile(dir_.Path("out.txt")), "");
}

}  // namespace
