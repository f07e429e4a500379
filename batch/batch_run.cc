#include "batch/batch_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "batch/progress_display.h"
#include "batch/run_report.h"
#include "platform/open_files.h"

namespace batch {

namespace {

using Clock = std::chrono::steady_clock;

// Where a run that walks its keys stands.
struct Walk {
  bool keys_ended = false;
  bool stopped_at_failure = false;
  bool told_of_stop = false;
};

// Reads keys into the window while it has room.
void ReadAhead(const BatchSettings& settings, KeySource& source, KeyWindow& window, Walk& walk) {
  while (!walk.keys_ended && window.HasRoom()) {
    std::optional<std::string> key = source.keys.Next();
    if (!key) {
      walk.keys_ended = true;
      window.KeysEnded();
      return;
    }
    KeyRecord record;
    record.line = source.keys.lines_done();
    if (source.tracker) record.tracker_index = source.tracker->Add(*key, source.keys.line_end());
    record.ours = settings.shard_count <= 1 ||
                  (record.line - 1) % settings.shard_count == settings.shard_index;
    record.key = std::move(*key);
    window.Add(std::move(record));
  }
}

// On a terminal, a stop asked for says at once what it waits for.
void TellOfStop(int fd, size_t in_flight, std::optional<ProgressDisplay>& progress) {
  if (progress) progress->Finish();
  const std::string text = "stopping: waiting for " + std::to_string(in_flight) +
                           (in_flight == 1 ? " key" : " keys") +
                           " in flight (Ctrl-C again to quit now)\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

// The last lines and the status, once the keys in flight are done.
RunEnding Conclude(const KindOfWork& kind, const BatchSettings& settings, const KeySource& source,
                   const Walk& walk, const KeyReporter& reporter, const KeyWindow& window,
                   const StopRequest& stop, double elapsed_seconds) {
  RunEnding ending;
  const bool interrupted = stop.requested() && !(walk.keys_ended && window.Empty());
  if (walk.stopped_at_failure) {
    ending.status = ExitStatus::kKeyFailed;
    if (!reporter.stop_reason().empty()) ending.lines.push_back(reporter.stop_reason());
  } else if (interrupted) {
    ending.status = stop.signal() == SIGTERM ? ExitStatus::kSigterm : ExitStatus::kSigint;
    // The first key not handled is the window's front, or the next to read.
    const uint64_t go_on_from = window.FrontLine().value_or(source.keys.lines_done() + 1);
    std::string line = std::string("interrupted by ") +
                       (ending.status == ExitStatus::kSigterm ? "SIGTERM" : "SIGINT") + ": " +
                       std::to_string(reporter.this_run().handled()) + " keys handled; ";
    line += settings.checkpoint.empty()
                ? "run again with --from-line " + std::to_string(go_on_from) + " to go on"
                : "a new run can go on from line " + std::to_string(go_on_from) +
                      " of the keys file (--checkpoint " + settings.checkpoint + " records it)";
    ending.lines.push_back(std::move(line));
  } else if (source.keys.error()) {
    // Keys after this point were never handled: the run did not finish.
    ending.lines.push_back(ErrorLine(*source.keys.error()));
    ending.status = ExitStatus::kKeysFile;
  } else if (reporter.job()[kFailed] > 0) {
    // Any failed key of the job, in this run or an earlier one.
    ending.status = ExitStatus::kKeyFailed;
  }
  if (reporter.write_error()) ending.lines.push_back(reporter.write_error()->text);
  for (std::string& line : kind.EndLines(reporter.job())) ending.lines.push_back(std::move(line));
  if (settings.summary) {
    ending.lines.push_back(
        source.resumed
            ? JobSummaryLine(reporter.job(), reporter.this_run(), kind.counts(), elapsed_seconds)
            : SummaryLine(reporter.this_run(), kind.counts(), elapsed_seconds));
  }
  return ending;
}

// Each worker owns its transports and so their connections: at most one per
// endpoint and transport, kept alive for the run.
class WorkerTransports final : public TransportSource {
 public:
  WorkerTransports(const BatchEnvironment& env, const StopRequest& stop, platform::FiberLoop& loop,
                   platform::ComputePool& aside)
      : env_(env), stop_(stop), loop_(loop), aside_(aside) {}
  platform::Transport& NewTransport() override {
    owned_.push_back(env_.new_transport(stop_, loop_));
    return *owned_.back();
  }
  platform::FiberLoop* loop() override { return &loop_; }
  platform::ComputePool* aside() override { return &aside_; }

 private:
  const BatchEnvironment& env_;
  const StopRequest& stop_;
  platform::FiberLoop& loop_;
  platform::ComputePool& aside_;
  std::vector<std::unique_ptr<platform::Transport>> owned_;
};

// A kind's worker together with the transports it was made over.
class WorkerOverTransports final : public KeyWorker {
 public:
  WorkerOverTransports(const KindOfWork& kind, const BatchEnvironment& env, const StopRequest& stop,
                       platform::FiberLoop& loop, platform::ComputePool& aside)
      : transports_(env, stop, loop, aside), worker_(kind.NewWorker(transports_, stop)) {}
  Progress Advance(KeyRecord& record) override { return worker_->Advance(record); }

 private:
  // Declared first: the worker is gone before its transports.
  WorkerTransports transports_;
  std::unique_ptr<KeyWorker> worker_;
};

// Room for every connection the workers keep, each an open file, with the
// run's own files beside them; made before any thread starts. When the hard
// limit cannot hold them, what is wrong, said before anything is sent:
// otherwise nearly every key would fail to connect at once, for no reason
// its message could name.
std::optional<std::string> MakeRoomForConnections(const WorkerNeeds& needs, int jobs) {
  const auto workers = static_cast<uint64_t>(jobs);
  const uint64_t threads = std::min<uint64_t>(workers, KeyWindow::kMaxThreads);
  // Each thread's loop holds an epoll, an eventfd and curl's pair of sockets
  // to wake it; the run's own files (the keys, the report...) are a few.
  const uint64_t needed = needs.connections * workers + 4 * threads + 16;
  if (const uint64_t hard = platform::HardOpenFileLimit(); hard < needed) {
    return "--jobs " + std::to_string(jobs) + " needs about " + std::to_string(needed) +
           " open files; the hard limit is " + std::to_string(hard) + " (ulimit -Hn)";
  }
  platform::RaiseOpenFileLimit(needed);
  platform::ReserveOpenFiles(needed);
  return std::nullopt;
}

// What the walk over the keys moves together, for one run.
struct RunInHand {
  const BatchSettings& settings;
  KeySource& source;
  KeyWindow& window;
  KeyReporter& reporter;
  const StopRequest& stop;
  std::optional<ProgressDisplay>& progress;
  int tell_stop_fd;  // where a stop asked for is told of at once; -1: nowhere
};

// Reports the finished keys at the front, up to a key that stops the run.
void ReportFinished(RunInHand& run, Walk& walk) {
  while (!walk.stopped_at_failure) {
    std::optional<KeyRecord> record = run.window.TakeFinishedFront();
    if (!record) break;
    walk.stopped_at_failure = !run.reporter.Report(*record);
    run.reporter.MaybeSaveCheckpoint();
    if (run.progress) run.progress->Update(run.reporter.this_run());
  }
}

// Reads, hands out and reports keys until the keys file is done, or a
// failure or a stop ended the run and the keys in flight are done.
void WalkKeys(RunInHand& run, Walk& walk) {
  KeyWindow& window = run.window;
  while (true) {
    if (!walk.stopped_at_failure && !run.stop.requested()) {
      ReadAhead(run.settings, run.source, window, walk);
    }
    ReportFinished(run, walk);
    if (walk.stopped_at_failure || run.stop.requested()) {
      // Nothing new starts; the run ends once the keys in hand are done. A
      // key waiting to try again is left for the next run when asked to stop.
      window.StopStarting(run.stop.requested());
      if (run.stop.requested() && run.tell_stop_fd >= 0 && !walk.told_of_stop &&
          window.InFlight() > 0) {
        TellOfStop(run.tell_stop_fd, window.InFlight(), run.progress);
        walk.told_of_stop = true;
      }
      if (window.InFlight() == 0) {
        // A key may have finished since the report above: with nothing in
        // flight no more can, so what is finished is reported now.
        ReportFinished(run, walk);
        return;
      }
    } else if (walk.keys_ended && window.Empty()) {
      return;
    }
    window.WaitForChange(std::chrono::milliseconds(100));
    if (window.OutOfMemory()) {
      // As the driver ends a run that ran out of memory: the keys in hand
      // end with the window.
      window.StopStarting(true);
      if (run.progress) run.progress->Finish();
      throw std::bad_alloc();
    }
    if (run.progress && !walk.told_of_stop) run.progress->Update(run.reporter.this_run());
  }
}

}  // namespace

RunEnding RunKeys(const KindOfWork& kind, const BatchSettings& settings, KeySource& source,
                  RunOutputs& outputs, std::FILE* out, const BatchEnvironment& env,
                  Clock::time_point started) {
  if (auto unable = MakeRoomForConnections(kind.needs(), settings.jobs)) {
    return RunEnding{ExitStatus::kConfig, {std::move(*unable)}};
  }
  for (const std::string& note : settings.notes) PrintLine(out, note);
  std::optional<ProgressDisplay> progress;
  if (settings.progress) {
    progress.emplace(env.progress_fd, outputs.total, kind.counts());
    if (env.progress_note) progress->SetNote(env.progress_note);
  }
  const bool on_terminal = ::isatty(env.progress_fd) == 1;
  StopRequest own_stop;
  StopRequest& stop = env.stop != nullptr ? *env.stop : own_stop;
  std::optional<ScopedStopSignals> signals;
  if (env.stop == nullptr) signals.emplace(stop, on_terminal ? env.progress_fd : -1);

  KeyReporter reporter({.keep_going = settings.keep_going, .verbose = settings.verbose}, kind, out,
                       outputs, source.tracker, source.job);
  platform::SteadyClock steady_clock;
  platform::Clock& clock = env.clock != nullptr ? *env.clock : steady_clock;
  Walk walk;
  KeyWindow window(
      settings.jobs, kind.needs(),
      [&](platform::FiberLoop& loop, platform::ComputePool& aside) {
        return std::make_unique<WorkerOverTransports>(kind, env, stop, loop, aside);
      },
      settings.keep_going, stop, clock, settings.window);
  // Said at once, rather than each key running short of what it needs.
  if (auto unable = window.Unable()) return RunEnding{ExitStatus::kConfig, {std::move(*unable)}};
  RunInHand run{
      settings, source, window, reporter, stop, progress, on_terminal ? env.progress_fd : -1};
  WalkKeys(run, walk);
  if (progress) progress->Finish();
  const bool finished =
      walk.keys_ended && !walk.stopped_at_failure && !stop.requested() && !source.keys.error();
  reporter.FinishCheckpoint(finished);
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  RunEnding ending = Conclude(kind, settings, source, walk, reporter, window, stop, elapsed);
  if (settings.summary && env.summary_note) {
    // The summary is the last line.
    if (std::string note = env.summary_note(); !note.empty())
      ending.lines.back().text += ", " + note;
  }
  return ending;
}

}  // namespace batch
