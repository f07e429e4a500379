// The engine on its own: a kind of work of the test's making, whose keys
// follow a script, over transports that record what each worker sent.
#include "batch/batch_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "batch/steps.h"
#include "testing/manual_clock.h"
#include "testing/recording_transport.h"
#include "testing/temp_dir.h"

namespace batch {
namespace {

using namespace std::chrono_literals;
using testing_support::TransportRecorder;

// The kind's own counts, in an order no other kind has: a failure among
// them, one said only once it is not zero, and a fact said only in the
// summary.
using Said = CountName::Said;
constexpr CountName kPolishCounts[] = {
    {"polished", "polished", "polished", Said::kAlways, Said::kAlways},
    {kFailed, "failed", "failed", Said::kAlways, Said::kAlways},
    {"skipped", "skipped", "skipped", Said::kWhenCounted, Said::kWhenCounted},
    {"stamps_made", "stamp made", "stamps made", Said::kAlways, Said::kNever},
};

constexpr std::string_view kPolished = "polished";
constexpr std::string_view kSkipped = "skipped";
constexpr std::string_view kStopsRun = "the polish is gone: no key can be polished";

// What one key's work does. A key the script does not name is polished at
// its first take-up.
struct KeyScript {
  std::string_view outcome = kPolished;  // kPolished, kSkipped or kFailed
  bool stamps = false;                   // counted among stamps_made too
  bool stops_run = false;                // a failure every key would meet
  // Asks to be taken up again after each of these waits, one per take-up,
  // before its work ends.
  std::vector<std::chrono::milliseconds> waits{};
  bool holds_playlist = false;  // while it waits
  bool blocks = false;          // on its last take-up, until the test releases it
  bool abandons = true;         // when a stop was asked for while it was blocked
  // Thrown out of its work once its request is answered: a failure of its
  // own, or an allocation that fails.
  enum class Throws { kNothing, kFailure, kAllocation } throws = Throws::kNothing;
};

// Where the test and the run's threads meet: keys blocked until released,
// and the events of every thread in the one order they happened.
class Stage {
 public:
  void Note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Blocks the calling worker until the test releases `key`.
  void Block(const std::string& key) {
    std::unique_lock lock(mutex_);
    events_.push_back("blocked " + key);
    changed_.notify_all();
    changed_.wait(lock, [&] { return all_released_ || released_.contains(key); });
  }
  void Release(const std::string& key) {
    std::lock_guard lock(mutex_);
    events_.push_back("released " + key);
    released_.insert(key);
    changed_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    all_released_ = true;
    changed_.notify_all();
  }
  // Waits until `event` happened. The bound only keeps a broken engine from
  // hanging the suite; a working one gets there at once.
  [[nodiscard]] bool WaitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::set<std::string> released_;
  bool all_released_ = false;
};

std::string AddressOf(std::string_view key) { return "http://polish.test/" + std::string(key); }

// A worker of the scripted kind. Every take-up of a key sends one request,
// so that the recording shows which worker took up which key, and when.
class PolishWorker final : public KeyWorker {
 public:
  PolishWorker(const std::map<std::string, KeyScript>& scripts, Stage& stage,
               platform::Transport& transport, const StopRequest& stop)
      : scripts_(scripts), stage_(stage), client_(transport), stop_(stop) {}

  Progress Advance(KeyRecord& record) override {
    if (!record.facts.has_value()) record.facts = Facts{};
    return WalkSteps<PolishWorker>(record, *this, kSteps);
  }

 private:
  struct Facts {
    int takes = 0;
    std::string answer;  // what the last answer said
  };
  enum Step { kSend, kSettle };

  Next Send(KeyRecord& record) {
    Facts& facts = *std::any_cast<Facts>(&record.facts);
    const KeyScript& script = ScriptOf(record.key);
    platform::Request request;
    request.url = *platform::ParseUrl(AddressOf(record.key));
    auto response = client_.Do(std::move(request));
    facts.answer =
        response ? response->body + " (" + response->status_text + ")" : response.error().text;
    if (script.throws == KeyScript::Throws::kFailure) {
      throw std::runtime_error("the polish ran dry");
    }
    if (script.throws == KeyScript::Throws::kAllocation) {
      // More than the allocator ever gives, asked for at run time (refused
      // before any memory is looked for, so the sanitizers let it be).
      const size_t huge = std::numeric_limits<size_t>::max() / 2 + 1 + facts.answer.size();
      std::allocator<char> allocator;
      allocator.deallocate(allocator.allocate(huge), huge);
    }
    if (facts.takes < static_cast<int>(script.waits.size())) {
      record.holds_playlist = script.holds_playlist;
      return Next::Later(script.waits[static_cast<size_t>(facts.takes++)]);
    }
    ++facts.takes;
    return Next::Step(kSettle);
  }

  Next Settle(KeyRecord& record) {
    const Facts facts = *std::any_cast<Facts>(&record.facts);
    const KeyScript& script = ScriptOf(record.key);
    if (script.blocks) {
      stage_.Block(record.key);
      if (stop_.requested() && script.abandons) {
        Abandon(record);
        stage_.Note("abandoned " + record.key);
        return Next::Done();
      }
    }
    KeyOutcome& outcome = record.outcome;
    outcome.name = script.outcome;
    if (script.stamps) outcome.also_counted.push_back("stamps_made");
    outcome.attempts = facts.takes;
    outcome.verbose_line = record.key + " " + std::string(script.outcome);
    outcome.report_members = ",\"takes\":" + std::to_string(facts.takes);
    if (outcome.failed()) {
      outcome.error = "polish failed: " + facts.answer;
      if (script.stops_run) outcome.stops_run = kStopsRun;
    }
    record.holds_playlist = false;
    stage_.Note("finished " + record.key);
    return Next::Done();
  }

  static constexpr Next (PolishWorker::*kSteps[])(KeyRecord&) = {&PolishWorker::Send,
                                                                 &PolishWorker::Settle};

  const KeyScript& ScriptOf(const std::string& key) const {
    static const KeyScript kPlain;
    auto it = scripts_.find(key);
    return it == scripts_.end() ? kPlain : it->second;
  }

  const std::map<std::string, KeyScript>& scripts_;
  Stage& stage_;
  platform::Client client_;
  const StopRequest& stop_;
};

class PolishWork final : public KindOfWork {
 public:
  PolishWork(const std::map<std::string, KeyScript>& scripts, Stage& stage)
      : scripts_(scripts), stage_(stage) {}
  std::span<const CountName> counts() const override { return kPolishCounts; }
  std::unique_ptr<KeyWorker> NewWorker(TransportSource& transports,
                                       const StopRequest& stop) const override {
    return std::make_unique<PolishWorker>(scripts_, stage_, transports.NewTransport(), stop);
  }

 private:
  const std::map<std::string, KeyScript>& scripts_;
  Stage& stage_;
};

// A keys file read one line at a time (never more than asked for), each line
// noted on the stage once its last byte is handed out, so that how far the
// engine has read shows among the other events.
KeysReader::Source LineSource(std::string text, Stage& stage) {
  return [text = std::move(text), &stage,
          pos = size_t{0}](std::span<char> buffer) mutable -> platform::Result<size_t> {
    if (pos == text.size()) return 0;
    // npos + 1 is 0: the first line.
    const size_t line_start = pos == 0 ? 0 : text.rfind('\n', pos - 1) + 1;
    const size_t line_end = std::min(text.find('\n', pos), text.size());
    const size_t end = std::min(line_end + 1, text.size());
    const size_t n = std::min(buffer.size(), end - pos);
    std::memcpy(buffer.data(), text.data() + pos, n);
    pos += n;
    if (pos == end) stage.Note("read " + text.substr(line_start, line_end - line_start));
    return n;
  };
}

// "k1\nk2\n...", `count` keys.
std::string KeysText(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "k" + std::to_string(i) + "\n";
  return text;
}

std::vector<std::string> ShownLines(const RunEnding& ending) {
  std::vector<std::string> lines;
  for (const ShownLine& line : ending.lines) lines.push_back(line.text);
  return lines;
}

// A summary line without its figures of time, which no run can know
// beforehand; empty when they are not there.
std::string WithoutTime(const std::string& line) {
  static const std::regex kTime(", [0-9]+\\.[0-9]{3} s, [0-9]+\\.[0-9] keys/s$");
  std::smatch match;
  if (!std::regex_search(line, match, kTime)) return "";
  return line.substr(0, static_cast<size_t>(match.position(0)));
}

// The lines written to a stream, each noted on the stage once whole as
// "printed <line>": the test can wait for the engine to have said something.
struct Printed {
  Stage& stage;
  std::string partial;
};

std::FILE* PrintedStream(Printed& printed) {
  const cookie_io_functions_t io = {
      .read = nullptr,
      .write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        Printed& printed = *static_cast<Printed*>(cookie);
        printed.partial.append(data, size);
        for (size_t end; (end = printed.partial.find('\n')) != std::string::npos;) {
          printed.stage.Note("printed " + printed.partial.substr(0, end));
          printed.partial.erase(0, end + 1);
        }
        return static_cast<ssize_t>(size);
      },
      .seek = nullptr,
      .close = nullptr,
  };
  return fopencookie(&printed, "w", io);
}

// How many exchanges were in flight at once on one loop, at most.
class Overlaps {
 public:
  void Enter(const platform::FiberLoop* loop) {
    std::lock_guard lock(mutex_);
    most_ = std::max(most_, ++in_flight_[loop]);
  }
  void Leave(const platform::FiberLoop* loop) {
    std::lock_guard lock(mutex_);
    --in_flight_[loop];
  }
  int most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<const platform::FiberLoop*, int> in_flight_;
  int most_ = 0;
};

// A transport whose every exchange gives its fiber's thread back, as one on
// the wire does, and is readied from another thread, as an answer is seen
// by the loop: a wake the loop loses leaves the run waiting for ever.
class SuspendingTransport final : public platform::Transport {
 public:
  SuspendingTransport(std::unique_ptr<platform::Transport> inner, platform::FiberLoop& loop,
                      Overlaps& overlaps)
      : inner_(std::move(inner)), loop_(loop), overlaps_(overlaps) {}
  platform::Result<platform::Response> RoundTrip(platform::Request& request) override {
    platform::FiberLoop::Fiber* fiber = loop_.current();
    if (fiber != nullptr) {
      overlaps_.Enter(&loop_);
      std::thread answer([&] { loop_.ReadyFromAnyThread(fiber); });
      loop_.Suspend();
      answer.join();
      overlaps_.Leave(&loop_);
    }
    return inner_->RoundTrip(request);
  }

 private:
  std::unique_ptr<platform::Transport> inner_;
  platform::FiberLoop& loop_;
  Overlaps& overlaps_;
};

// One run of the engine over the scripted kind, on a thread of its own so
// that the test can hold keys back and release them. What the run printed,
// sent and noted is there for the test once it is over. Set the public
// members before Start.
class EngineRun {
 public:
  EngineRun() { settings.verbose = true; }
  ~EngineRun() {
    // A failed assertion must not leave the run waiting for a release.
    stage.ReleaseAll();
    if (thread_.joinable()) thread_.join();
    if (out_ != nullptr) std::fclose(out_);
  }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  KeySource Keys(std::string text) {
    return KeySource{KeysReader("keys", LineSource(std::move(text), stage)), {}, false, {}, {}};
  }
  void Start(std::string text) { Start(Keys(std::move(text))); }
  void Start(KeySource source) {
    source_.emplace(std::move(source));
    out_ = PrintedStream(printed_);
    env_ = {
        .progress_fd = progress_fd,
        .new_transport = [this](const StopRequest&,
                                platform::FiberLoop& loop) -> std::unique_ptr<platform::Transport> {
          if (!exchanges_suspend) return recorder.NewTransport();
          return std::make_unique<SuspendingTransport>(recorder.NewTransport(), loop, overlaps);
        },
        .progress_note = {},
        .summary_note = {},
        .stop = &stop,
        .clock = clock};
    work_.emplace(scripts, stage);
    thread_ = std::thread([this] {
      try {
        ending_ = RunKeys(*work_, settings, *source_, outputs, out_, env_,
                          std::chrono::steady_clock::now());
      } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
      }
    });
  }
  // Waits for the run to end.
  RunEnding Finish() {
    thread_.join();
    return ending_;
  }
  // Whether the run ended as one that ran out of memory does.
  bool out_of_memory() const { return out_of_memory_; }

  // What the run printed, a line each.
  std::vector<std::string> Output() const { return Events("printed "); }
  // The keys requested, in the order the transports were given them.
  std::vector<std::string> Requested() const {
    std::vector<std::string> keys;
    for (const auto& sent : recorder.requests()) {
      keys.push_back(sent.url.substr(AddressOf("").size()));
    }
    return keys;
  }
  // The events on the stage that begin with `prefix`, without it.
  std::vector<std::string> Events(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& event : stage.events()) {
      if (event.starts_with(prefix)) found.push_back(event.substr(prefix.size()));
    }
    return found;
  }

  std::map<std::string, KeyScript> scripts;
  BatchSettings settings;
  RunOutputs outputs;
  StopRequest stop;
  Stage stage;
  TransportRecorder recorder;
  int progress_fd = -1;
  // Every exchange suspends its worker's fiber (SuspendingTransport).
  bool exchanges_suspend = false;
  platform::Clock* clock = nullptr;  // null: the steady clock
  Overlaps overlaps;

 private:
  BatchEnvironment env_;
  std::optional<PolishWork> work_;
  std::optional<KeySource> source_;
  RunEnding ending_;
  bool out_of_memory_ = false;
  Printed printed_{stage, {}};
  std::FILE* out_ = nullptr;
  std::thread thread_;
};

using Strings = std::vector<std::string>;

TEST(BatchRunTest, AKeyThatWaitsHoldsNoWorkerUnlessItKeepsAPlaylist) {
  // One worker, on a clock the test moves on: the first wait ends once
  // what may run meanwhile has run (`moved_after`) and the window waits for
  // the key; after the second, none, the key is due at once.
  const struct {
    bool holds_playlist;
    std::string moved_after;  // an event, or none
    Strings requested;
    Strings finished;
  } cases[] = {
      {false, "finished k3", {"k1", "k2", "k3", "k1", "k1"}, {"k2", "k3", "k1"}},
      // A waiting key that keeps a playlist keeps its place among the keys
      // that may hold one: with one worker nothing else starts meanwhile.
      {true, "", {"k1", "k1", "k1", "k2", "k3"}, {"k1", "k2", "k3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holds_playlist ? "keeping a playlist" : "keeping nothing");
    EngineRun run;
    testing_support::ManualClock clock;
    run.clock = &clock;
    run.scripts["k1"] = {.waits = {3s, 0ms}, .holds_playlist = c.holds_playlist};
    run.Start(KeysText(3));
    if (!c.moved_after.empty()) {
      ASSERT_TRUE(run.stage.WaitFor(c.moved_after));
    }
    const auto start = clock.Now();
    ASSERT_TRUE(clock.AdvanceToNextWait());
    EXPECT_EQ(clock.Now() - start, 3s);
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, ExitStatus::kOk);
    EXPECT_EQ(run.Requested(), c.requested);
    EXPECT_EQ(run.Events("finished "), c.finished);
    for (const auto& sent : run.recorder.requests()) EXPECT_EQ(sent.transport, 1);
    // In the keys file's order, whatever the order they finished in.
    EXPECT_EQ(run.Output(), (Strings{"k1 polished", "k2 polished", "k3 polished"}));
  }
}

TEST(BatchRunTest, ReadsAheadNoFurtherThanTheWindowWhileTheFrontKeyIsBlocked) {
  // Keys are two bytes each. Keys finished behind the blocked front stay in
  // the window, and count against both of its limits.
  const struct {
    std::string_view name;
    WindowLimits limits;
    int read_ahead;  // keys read while the front key is blocked
  } cases[] = {
      {"three keys", {.max_keys = 3}, 3},
      // Room is looked at before a key is added, so the last key may pass
      // the bound.
      {"three bytes of keys", {.max_key_bytes = 3}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun run;
    run.settings.jobs = 2;
    run.settings.window = c.limits;
    run.scripts["k1"] = {.blocks = true};
    run.Start(KeysText(6));
    ASSERT_TRUE(run.stage.WaitFor("blocked k1"));
    for (int i = 2; i <= c.read_ahead; ++i) {
      ASSERT_TRUE(run.stage.WaitFor("finished k" + std::to_string(i)));
    }
    run.stage.Release("k1");
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, ExitStatus::kOk);

    const Strings events = run.stage.events();
    const auto released = std::find(events.begin(), events.end(), "released k1");
    EXPECT_EQ(std::count_if(events.begin(), released,
                            [](const std::string& event) { return event.starts_with("read "); }),
              c.read_ahead);
    EXPECT_EQ(run.Events("read "), (Strings{"k1", "k2", "k3", "k4", "k5", "k6"}));
    EXPECT_EQ(run.Output().size(), 6u);
  }
}

TEST(BatchRunTest, AStopLeavesTheKeysInHandThatAbandonUnreported) {
  // Two workers; the stop comes once the keys blocked are blocked and the
  // events awaited have happened. Keys blocked are then released.
  const KeyScript kAbandons = {.blocks = true};
  const KeyScript kEndsAnyway = {.blocks = true, .abandons = false};
  const struct {
    std::string_view name;
    int signal;
    std::map<std::string, KeyScript> scripts;
    Strings awaited;
    ExitStatus status;
    Strings output;
    std::string line;
    size_t requested;
  } cases[] = {
      {"both abandon",
       SIGINT,
       {{"k2", kAbandons}, {"k3", kAbandons}},
       {"finished k1"},
       ExitStatus::kSigint,
       {"k1 polished"},
       "interrupted by SIGINT: 1 keys handled; run again with --from-line 2 to go on",
       3},
      {"the first was past the point of no return",
       SIGTERM,
       {{"k2", kEndsAnyway}, {"k3", kAbandons}},
       {"finished k1"},
       ExitStatus::kSigterm,
       {"k1 polished", "k2 polished"},
       "interrupted by SIGTERM: 2 keys handled; run again with --from-line 3 to go on",
       3},
      // Done, but behind a key that is not: the next run does both.
      {"the second ends anyway",
       SIGINT,
       {{"k2", kAbandons}, {"k3", kEndsAnyway}},
       {"finished k1"},
       ExitStatus::kSigint,
       {"k1 polished"},
       "interrupted by SIGINT: 1 keys handled; run again with --from-line 2 to go on",
       3},
      // Waiting to be taken up again in an hour: left for the next run at once.
      {"a key waiting to try again",
       SIGTERM,
       {{"k1", {.waits = {1h}}}, {"k2", kEndsAnyway}},
       {"finished k5"},
       ExitStatus::kSigterm,
       {},
       "interrupted by SIGTERM: 0 keys handled; run again with --from-line 1 to go on",
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun run;
    run.settings.jobs = 2;
    run.scripts = c.scripts;
    run.Start(KeysText(5));
    for (const auto& [key, script] : c.scripts) {
      if (script.blocks) {
        ASSERT_TRUE(run.stage.WaitFor("blocked " + key));
      }
    }
    for (const std::string& event : c.awaited) ASSERT_TRUE(run.stage.WaitFor(event));
    run.stop.Request(c.signal);
    run.stage.ReleaseAll();
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, c.status);
    EXPECT_EQ(ShownLines(ending), Strings{c.line});
    EXPECT_EQ(run.Output(), c.output);
    // Nothing starts once the stop is asked for.
    EXPECT_EQ(run.Requested().size(), c.requested);
  }
}

TEST(BatchRunTest, OtherShardsKeysReachNoWorker) {
  const struct {
    uint32_t index;
    Strings requested;
  } cases[] = {
      {0, {"k1", "k3", "k5"}},
      {1, {"k2", "k4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EngineRun run;
    run.settings.jobs = 2;
    run.settings.summary = true;
    run.settings.shard_index = c.index;
    run.settings.shard_count = 2;
    run.scripts["k1"] = {.blocks = true};
    run.scripts["k2"] = {.blocks = true};
    run.Start(KeysText(5));
    ASSERT_TRUE(run.stage.WaitFor("blocked " + c.requested.front()));
    run.stage.ReleaseAll();
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, ExitStatus::kOk);
    Strings requested = run.Requested();
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, c.requested);
    Strings output;
    for (const std::string& key : c.requested) output.push_back(key + " polished");
    EXPECT_EQ(run.Output(), output);
    ASSERT_EQ(ending.lines.size(), 1u);
    EXPECT_EQ(WithoutTime(ending.lines[0].text),
              "summary: " + std::to_string(c.requested.size()) + " keys handled, " +
                  std::to_string(c.requested.size()) + " polished, 0 failed, 0 stamps made");
  }
}

TEST(BatchRunTest, ARunMakesOnlyTheWorkersItsKeysNeed) {
  // Sixty-four jobs, two keys held at once: two workers, and so two
  // transports, are made; the other sixty-two never are.
  EngineRun run;
  run.settings.jobs = 64;
  run.scripts["k1"] = {.blocks = true};
  run.scripts["k2"] = {.blocks = true};
  run.Start(KeysText(2));
  ASSERT_TRUE(run.stage.WaitFor("blocked k1"));
  ASSERT_TRUE(run.stage.WaitFor("blocked k2"));
  run.stage.ReleaseAll();
  const RunEnding ending = run.Finish();
  EXPECT_EQ(ending.status, ExitStatus::kOk);
  EXPECT_EQ(run.Output(), (Strings{"k1 polished", "k2 polished"}));
  EXPECT_EQ(run.recorder.transports(), 2);
}

TEST(BatchRunTest, ManyJobsShareThreadsAndEveryKeyIsDoneOnceInTheFilesOrder) {
  // Three hundred jobs: a thread runs several workers, and keys that wait to
  // be taken up again come back to whichever worker is free.
  EngineRun run;
  run.settings.jobs = 300;
  constexpr int kKeys = 1000;
  Strings expected;
  std::map<std::string, int> takes;
  for (int i = 1; i <= kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    takes[key] = 1;
    if (i % 7 == 0) {
      run.scripts[key] = {.waits = {1ms, 0ms}, .holds_playlist = i % 14 == 0};
      takes[key] = 3;
    }
    expected.push_back(key + " polished");
  }
  run.Start(KeysText(kKeys));
  const RunEnding ending = run.Finish();
  EXPECT_EQ(ending.status, ExitStatus::kOk);
  EXPECT_EQ(run.Output(), expected);
  std::map<std::string, int> requested;
  for (const std::string& key : run.Requested()) ++requested[key];
  EXPECT_EQ(requested, takes);
  EXPECT_LE(run.recorder.transports(), 300);
}

TEST(BatchRunTest, WorkersWhoseExchangesSuspendInterleaveOnTheirSharedThreads) {
  // 128 jobs, two workers a thread: each exchange gives the thread to the
  // other, and keys that wait to be taken up again come back to either.
  EngineRun run;
  run.settings.jobs = 128;
  run.exchanges_suspend = true;
  constexpr int kKeys = 600;
  Strings expected;
  for (int i = 1; i <= kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (i % 5 == 0) run.scripts[key] = {.waits = {0ms}};
    expected.push_back(key + " polished");
  }
  run.Start(KeysText(kKeys));
  const RunEnding ending = run.Finish();
  EXPECT_EQ(ending.status, ExitStatus::kOk);
  EXPECT_EQ(run.Output(), expected);
  EXPECT_EQ(run.Requested().size(), static_cast<size_t>(kKeys + kKeys / 5));
  EXPECT_EQ(run.overlaps.most(), 2) << "no two workers of a thread had exchanges in flight at once";
}

TEST(BatchRunTest, JobsAreSpreadEvenlyOverAtMostSixtyFourThreads) {
  struct Case {
    size_t jobs;
    size_t threads;
    size_t most;   // workers on the first thread
    size_t least;  // on the last
  };
  const Case cases[] = {
      {1, 1, 1, 1},    {3, 3, 1, 1},    {64, 64, 1, 1},     {65, 64, 2, 1},     {128, 64, 2, 2},
      {129, 64, 3, 2}, {193, 64, 4, 3}, {1000, 64, 16, 15}, {1024, 64, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobs);
    ASSERT_EQ(KeyWindow::ThreadsFor(c.jobs), c.threads);
    size_t total = 0;
    for (size_t i = 0; i < c.threads; ++i) total += KeyWindow::WorkersOn(c.jobs, i);
    EXPECT_EQ(total, c.jobs);
    EXPECT_EQ(KeyWindow::WorkersOn(c.jobs, 0), c.most);
    EXPECT_EQ(KeyWindow::WorkersOn(c.jobs, c.threads - 1), c.least);
  }
}

TEST(BatchRunTest, AFailureThrownOutOfAKeysWorkFailsThatKeyAlone) {
  // Three hundred jobs, so that the thrower's siblings share its thread.
  EngineRun run;
  run.settings.jobs = 300;
  run.settings.keep_going = true;
  run.scripts["k2"] = {.throws = KeyScript::Throws::kFailure};
  run.scripts["k5"] = {.throws = KeyScript::Throws::kFailure};
  run.Start(KeysText(600));
  const RunEnding ending = run.Finish();
  EXPECT_EQ(ending.status, ExitStatus::kKeyFailed);
  const Strings output = run.Output();
  ASSERT_EQ(output.size(), 600u);
  EXPECT_EQ(output[1], "\"k2\": its work failed: the polish ran dry");
  EXPECT_EQ(output[4], "\"k5\": its work failed: the polish ran dry");
  EXPECT_EQ(output[599], "k600 polished");
  // A worker that threw is made again for its next key.
  EXPECT_LE(run.recorder.transports(), 302);
}

TEST(BatchRunTest, AnAllocationThatFailsInAWorkerEndsTheRunAsOutOfMemory) {
  EngineRun run;
  run.settings.jobs = 100;
  run.settings.keep_going = true;
  run.scripts["k50"] = {.throws = KeyScript::Throws::kAllocation};
  run.Start(KeysText(2000));
  run.Finish();
  EXPECT_TRUE(run.out_of_memory());
  // Nothing after the key is said, nor the key itself.
  const Strings output = run.Output();
  EXPECT_LE(output.size(), 49u);
  for (const std::string& line : output) EXPECT_NE(line, "k50 polished");
}

TEST(BatchRunTest, KeysFinishingOutOfOrderAreShownAndReportedInTheirOrder) {
  testing_support::TempDir dir;
  const std::string report = dir.Path("report.jsonl");
  EngineRun run;
  run.settings.jobs = 3;
  run.outputs.report.emplace(*OutputFile::Open(report, false));
  run.scripts["k1"] = {.blocks = true};
  run.scripts["k2"] = {.stamps = true, .waits = {0ms}, .blocks = true};
  run.Start(KeysText(3));
  ASSERT_TRUE(run.stage.WaitFor("blocked k1"));
  ASSERT_TRUE(run.stage.WaitFor("blocked k2"));
  ASSERT_TRUE(run.stage.WaitFor("finished k3"));
  run.stage.Release("k2");
  ASSERT_TRUE(run.stage.WaitFor("finished k2"));
  run.stage.Release("k1");
  const RunEnding ending = run.Finish();

  EXPECT_EQ(ending.status, ExitStatus::kOk);
  EXPECT_EQ(run.Events("finished "), (Strings{"k3", "k2", "k1"}));
  EXPECT_EQ(run.Output(), (Strings{"k1 polished", "k2 polished", "k3 polished"}));
  run.outputs.report.reset();
  EXPECT_EQ(testing_support::ReadFile(report),
            "{\"line\":1,\"key\":\"k1\",\"outcome\":\"polished\",\"takes\":1}\n"
            "{\"line\":2,\"key\":\"k2\",\"outcome\":\"polished\",\"takes\":2}\n"
            "{\"line\":3,\"key\":\"k3\",\"outcome\":\"polished\",\"takes\":1}\n");
  // Each key held a worker, and so its own transport, while the others did.
  std::set<int> transports;
  for (const auto& sent : run.recorder.requests()) {
    if (sent.url != AddressOf("k2")) transports.insert(sent.transport);
  }
  EXPECT_EQ(transports.size(), 2u);
  EXPECT_EQ(run.recorder.transports(), 3);
}

TEST(BatchRunTest, AFailureThatStopsTheRunStartsNothingAfterIt) {
  // Two workers, both blocked: the key that stops the run, and one started
  // before it failed. Once the failure is shown, the other key may end: it
  // is still done, but nothing after it starts, and it is not shown.
  const struct {
    std::string_view name;
    bool keep_going;
    std::map<std::string, KeyScript> scripts;
    std::string stopper;
    Strings requested;
    Strings output;
    Strings lines;
  } cases[] = {
      {"any failure without --keep-going",
       false,
       {{"k1", {.outcome = kFailed, .blocks = true}}, {"k2", {.blocks = true}}},
       "k1",
       {"k1", "k2"},
       {"polish failed: worn out (500)"},
       {}},
      {"a failure every key would meet, with --keep-going",
       true,
       {{"k1", {.outcome = kFailed}},
        {"k2", {.outcome = kFailed, .stops_run = true, .blocks = true}},
        {"k3", {.blocks = true}}},
       "k2",
       {"k1", "k2", "k3"},
       {"\"k1\": polish failed: worn out (500)", "\"k2\": polish failed: worn out (500)"},
       {std::string(kStopsRun)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun run;
    run.settings.jobs = 2;
    run.settings.keep_going = c.keep_going;
    run.scripts = c.scripts;
    for (const auto& [key, script] : c.scripts) {
      if (script.outcome == kFailed) {
        run.recorder.Answer(AddressOf(key), {.status = 500, .body = "worn out", .error = {}});
      }
    }
    run.Start(KeysText(6));
    for (const auto& [key, script] : c.scripts) {
      if (script.blocks) {
        ASSERT_TRUE(run.stage.WaitFor("blocked " + key));
      }
    }
    run.stage.Release(c.stopper);
    ASSERT_TRUE(run.stage.WaitFor("printed " + c.output.back()));
    run.stage.ReleaseAll();
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, ExitStatus::kKeyFailed);
    EXPECT_EQ(ShownLines(ending), c.lines);
    EXPECT_EQ(run.Output(), c.output);
    Strings requested = run.Requested();
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, c.requested);
  }
}

std::vector<std::pair<std::string, uint64_t>> PolishCounts(uint64_t polished, uint64_t failed,
                                                           uint64_t skipped, uint64_t stamps) {
  return {
      {"polished", polished}, {"failed", failed}, {"skipped", skipped}, {"stamps_made", stamps}};
}

TEST(BatchRunTest, ACheckpointKeepsTheKindsOwnCountsAndAResumedJobAddsBothRuns) {
  testing_support::TempDir dir;
  const std::string path = dir.Path("polish.checkpoint");
  RunIdentity identity;
  identity.bucket = "media";
  identity.work = "polish";
  const std::string keys = KeysText(5);
  {
    EngineRun run;
    run.settings.checkpoint = path;
    run.outputs.checkpoint.emplace(path, identity);
    run.scripts["k1"] = {.stamps = true};
    run.scripts["k2"] = {.outcome = kSkipped};
    run.scripts["k3"] = {.blocks = true};
    KeySource source = run.Keys(keys);
    source.tracker.emplace();
    run.Start(std::move(source));
    ASSERT_TRUE(run.stage.WaitFor("blocked k3"));
    run.stop.Request(SIGINT);
    run.stage.Release("k3");
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, ExitStatus::kSigint);
    EXPECT_EQ(ShownLines(ending),
              Strings{"interrupted by SIGINT: 2 keys handled; a new run can go on from line 3 of "
                      "the keys file (--checkpoint " +
                      path + " records it)"});
  }
  auto loaded = LoadCheckpoint(path);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  const Checkpoint checkpoint = **loaded;
  EXPECT_EQ(checkpoint.run, identity);
  EXPECT_EQ(checkpoint.keys_done, 2u);
  EXPECT_EQ(checkpoint.offset, 6u);
  EXPECT_FALSE(checkpoint.finished);
  EXPECT_EQ(checkpoint.job.handled(), 2u);
  EXPECT_EQ(checkpoint.job.counts(), PolishCounts(1, 0, 1, 1));
  EXPECT_NE(testing_support::ReadFile(path).find("  \"job_handled\": 2,\n"
                                                 "  \"job_polished\": 1,\n"
                                                 "  \"job_failed\": 0,\n"
                                                 "  \"job_skipped\": 1,\n"
                                                 "  \"job_stamps_made\": 1\n"
                                                 "}\n"),
            std::string::npos);

  EngineRun run;
  run.settings.checkpoint = path;
  run.settings.summary = true;
  run.outputs.checkpoint.emplace(path, identity);
  run.scripts["k3"] = {.stamps = true};
  run.scripts["k5"] = {.outcome = kSkipped};
  auto resumed = Resume(checkpoint, path, "keys", LineSource(keys, run.stage));
  ASSERT_TRUE(resumed.has_value());
  run.Start(KeySource{.keys = std::move(resumed->keys),
                      .tracker = std::move(resumed->tracker),
                      .resumed = true,
                      .job = checkpoint.job,
                      .outputs = checkpoint.outputs});
  const RunEnding ending = run.Finish();
  EXPECT_EQ(ending.status, ExitStatus::kOk);
  EXPECT_EQ(run.Requested(), (Strings{"k3", "k4", "k5"}));
  ASSERT_EQ(ending.lines.size(), 1u);
  EXPECT_EQ(WithoutTime(ending.lines[0].text),
            "summary: 5 keys handled, 3 polished, 0 failed, 2 skipped, 2 stamps made over the "
            "whole job; this run: 3 keys handled, 2 polished, 0 failed, 1 skipped, 1 stamp made");
  auto finished = LoadCheckpoint(path);
  ASSERT_TRUE(finished.has_value() && finished->has_value());
  EXPECT_TRUE((*finished)->finished);
  EXPECT_EQ((*finished)->keys_done, 5u);
  EXPECT_EQ((*finished)->job.handled(), 5u);
  EXPECT_EQ((*finished)->job.counts(), PolishCounts(3, 0, 2, 2));
}

TEST(BatchRunTest, TheSummarySaysTheKindsCountsInTheirOrder) {
  const struct {
    std::string_view name;
    std::map<std::string, KeyScript> scripts;
    ExitStatus status;
    std::string summary;
  } cases[] = {
      {"nothing skipped",
       {{"k2", {.stamps = true}}, {"k3", {.outcome = kFailed}}},
       ExitStatus::kKeyFailed,
       "summary: 3 keys handled, 2 polished, 1 failed, 1 stamp made"},
      {"skips, and no stamp",
       {{"k1", {.outcome = kSkipped}}, {"k3", {.outcome = kSkipped}}},
       ExitStatus::kOk,
       "summary: 3 keys handled, 1 polished, 0 failed, 2 skipped, 0 stamps made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun run;
    run.settings.keep_going = true;
    run.settings.summary = true;
    run.scripts = c.scripts;
    run.Start(KeysText(3));
    const RunEnding ending = run.Finish();
    EXPECT_EQ(ending.status, c.status);
    ASSERT_EQ(ending.lines.size(), 1u);
    EXPECT_EQ(WithoutTime(ending.lines[0].text), c.summary);
  }
}

// Both ends of a pseudo-terminal, closed when it goes.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // What was written to the terminal so far.
  std::string Written() const {
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }
  int master = -1;
  int slave = -1;
};

TEST(BatchRunTest, TheProgressLineSaysTheKindsCountsInTheirOrder) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  EngineRun run;
  run.progress_fd = terminal.slave;
  run.settings.progress = true;
  run.settings.keep_going = true;
  run.outputs.total = 3;
  run.scripts["k1"] = {.stamps = true};
  run.scripts["k2"] = {.outcome = kSkipped};
  run.scripts["k3"] = {.outcome = kFailed};
  run.Start(KeysText(3));
  run.Finish();

  // Redrawn at most ten times a second, so which counts show is the clock's
  // choice; what each line says is not. Stamps are the summary's alone, and
  // a skip shows once there is one.
  const std::string written = terminal.Written();
  static const std::regex kLine(
      "[0-3]/3 keys \\([0-9.]+%\\), [0-3] polished, [0-3] failed(, [1-3] skipped)?, "
      "[0-9.]+ keys/s(, [0-9:]+ left)?\x1b\\[K");
  int drawn = 0;
  std::istringstream in(written);
  for (std::string piece; std::getline(in, piece, '\r');) {
    if (piece.empty() || piece == "\x1b[K") continue;
    EXPECT_TRUE(std::regex_match(piece, kLine)) << piece;
    ++drawn;
  }
  EXPECT_GE(drawn, 1);
  EXPECT_TRUE(written.ends_with("\r\x1b[K")) << "the line is cleared at the end";
}

}  // namespace
}  // namespace batch
