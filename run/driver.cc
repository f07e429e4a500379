#include "run/driver.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "run/client.h"
#include "run/config_check.h"
#include "run/key_listing.h"
#include "run/key_reporter.h"
#include "run/key_window.h"
#include "run/progress_display.h"
#include "run/restore_work.h"
#include "run/rewrite_work.h"
#include "run/run_plan.h"

namespace run {

namespace {

using Clock = std::chrono::steady_clock;

// Every ending of a run is shown from here.
int Show(std::FILE* out, const RunEnding& ending) {
  for (const ShownLine& line : ending.lines) {
    if (!line.as_written) {
      PrintLine(out, line.text);
      continue;
    }
    std::fwrite(line.text.data(), 1, line.text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  return ToInt(ending.status);
}

// Each worker owns its transport and so its connections: at most one per
// endpoint and worker, kept alive for the run.
struct Workers {
  std::vector<std::unique_ptr<platform::Transport>> transports;
  std::vector<Client> clients;
};

Workers MakeWorkers(const RunSettings& settings, const RunEnvironment& env) {
  Workers workers;
  const int jobs = settings.options.jobs;
  workers.transports.reserve(jobs);
  workers.clients.reserve(jobs);
  for (int i = 0; i < jobs; ++i) {
    workers.transports.push_back(MakeTransport(env, settings.options.max_time_seconds));
    workers.clients.push_back(Client::New(settings.config, *workers.transports.back()));
  }
  return workers;
}

// The one place that knows the kinds of key work.
std::unique_ptr<KeyTask> MakeTask(const RunSettings& settings) {
  const Options& options = settings.options;
  if (options.mode == Mode::kRestore) {
    return std::make_unique<RestoreTask>(RestoreSettings{
        .bucket_bak = settings.config.BucketBak,
        .dry_run = options.dry_run,
        .retries = options.retries,
    });
  }
  return std::make_unique<RewriteTask>(RewriteSettings{
      .bucket_bak = settings.config.BucketBak,
      .dry_run = options.dry_run,
      .dry_run_changes = options.dry_run && options.verbose,
      .retries = options.retries,
      .verify = options.verify,
      .rewrite = options.rewrite,
      .private_download = options.private_download,
      .hints = options.keep_going || options.verbose,
  });
}

// Where a run that walks its keys stands.
struct Walk {
  bool keys_ended = false;
  bool stopped_at_failure = false;
  bool told_of_stop = false;
};

// Reads keys into the window while it has room.
void ReadAhead(const RunSettings& settings, KeySource& source, KeyWindow& window, Walk& walk) {
  const Shard& shard = settings.options.shard;
  while (!walk.keys_ended && window.HasRoom()) {
    std::optional<std::string> key = source.keys.Next();
    if (!key) {
      walk.keys_ended = true;
      return;
    }
    Slot slot;
    slot.job.line = source.keys.lines_done();
    if (source.tracker) slot.tracker_index = source.tracker->Add(*key, source.keys.line_end());
    slot.ours = shard.count <= 1 || (slot.job.line - 1) % shard.count == shard.index;
    slot.job.key = std::move(*key);
    window.Add(std::move(slot));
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
RunEnding Conclude(const RunSettings& settings, const KeySource& source, const Walk& walk,
                   const KeyReporter& reporter, const KeyWindow& window, const StopRequest& stop,
                   double elapsed_seconds) {
  const Options& options = settings.options;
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
                       std::to_string(reporter.this_run().handled) + " keys handled; ";
    line += options.checkpoint.empty()
                ? "run again with --from-line " + std::to_string(go_on_from) + " to go on"
                : "a new run can go on from line " + std::to_string(go_on_from) +
                      " of the keys file (--checkpoint " + options.checkpoint + " records it)";
    ending.lines.push_back(std::move(line));
  } else if (source.keys.error()) {
    // Keys after this point were never handled: the run did not finish.
    ending.lines.push_back(ErrorLine(*source.keys.error()));
    ending.status = ExitStatus::kKeysFile;
  } else if (reporter.job().failed > 0) {
    // Any failed key of the job, in this run or an earlier one.
    ending.status = ExitStatus::kKeyFailed;
  }
  if (reporter.write_error()) ending.lines.push_back(reporter.write_error()->text);
  if (options.summary) {
    ending.lines.push_back(
        source.resumed ? JobSummaryLine(reporter.job(), reporter.this_run(), elapsed_seconds)
                       : SummaryLine(reporter.this_run(), elapsed_seconds));
  }
  return ending;
}

// Walks the keys: reads ahead, reports finished keys from the front, and ends
// once the keys are read and done, or a failure or a stop ended the run and
// the keys in flight are done.
RunEnding WalkKeys(const RunSettings& settings, KeySource& source, RunOutputs& outputs,
                   std::FILE* out, const RunEnvironment& env, Clock::time_point started) {
  const Options& options = settings.options;
  for (const std::string& note : settings.notes) PrintLine(out, note);
  std::optional<ProgressDisplay> progress;
  if (options.progress) progress.emplace(env.progress_fd, outputs.total, options.mode);
  const bool on_terminal = ::isatty(env.progress_fd) == 1;
  StopRequest own_stop;
  StopRequest& stop = env.stop != nullptr ? *env.stop : own_stop;
  std::optional<ScopedStopSignals> signals;
  if (env.stop == nullptr) signals.emplace(stop, on_terminal ? env.progress_fd : -1);

  Workers workers = MakeWorkers(settings, env);
  const std::unique_ptr<KeyTask> task = MakeTask(settings);
  KeyReporter reporter(options, out, outputs, source.tracker, source.job);
  Walk walk;
  {
    KeyWindow window(*task, workers.clients, options.keep_going, stop);
    // Reports the finished keys at the front, up to a key that stops the run.
    const auto report_finished = [&] {
      while (!walk.stopped_at_failure) {
        std::optional<Slot> slot = window.TakeFinishedFront();
        if (!slot) break;
        walk.stopped_at_failure = !reporter.Report(*slot);
        reporter.MaybeSaveCheckpoint();
        if (progress) progress->Update(reporter.this_run());
      }
    };
    while (true) {
      if (!walk.stopped_at_failure && !stop.requested()) ReadAhead(settings, source, window, walk);
      report_finished();
      if (walk.stopped_at_failure || stop.requested()) {
        // Nothing new starts; the run ends once the keys in hand are done. A
        // key waiting to try again is left for the next run when asked to stop.
        window.StopStarting(stop.requested());
        if (stop.requested() && on_terminal && !walk.told_of_stop && window.InFlight() > 0) {
          TellOfStop(env.progress_fd, window.InFlight(), progress);
          walk.told_of_stop = true;
        }
        if (window.InFlight() == 0) {
          // A key may have finished since the report above: with nothing in
          // flight no more can, so what is finished is reported now.
          report_finished();
          break;
        }
      } else if (walk.keys_ended && window.Empty()) {
        break;
      }
      window.WaitForChange(std::chrono::milliseconds(100));
      if (progress && !walk.told_of_stop) progress->Update(reporter.this_run());
    }
    if (progress) progress->Finish();
    const bool finished =
        walk.keys_ended && !walk.stopped_at_failure && !stop.requested() && !source.keys.error();
    reporter.FinishCheckpoint(finished);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    return Conclude(settings, source, walk, reporter, window, stop, elapsed);
  }
}

}  // namespace

std::unique_ptr<platform::Transport> MakeTransport(const RunEnvironment& env,
                                                   int max_time_seconds) {
  platform::TransportLimits limits;
  limits.overall = std::chrono::seconds(max_time_seconds);
  if (env.new_transport) return env.new_transport(limits);
  return std::make_unique<platform::CurlTransport>(platform::ProxySettings::FromEnvironment(),
                                                   limits);
}

int RunBatch(std::span<const std::string> args, std::FILE* out, const RunEnvironment& env) {
  const auto started = Clock::now();
  auto command = ReadCommand(args);
  if (!command) return Show(out, command.error());
  auto settings = LoadSettings(std::move(*command), env.secret_key);
  if (!settings) return Show(out, settings.error());
  // Runs of their own kind, over the bucket rather than a keys file.
  if (settings->options.mode == Mode::kListKeys) {
    return Show(out, ListKeys(*settings, out, env, started));
  }
  if (settings->options.mode == Mode::kCheck) return Show(out, CheckConfiguration(*settings, env));
  auto source = OpenKeys(*settings);
  if (!source) return Show(out, source.error());
  auto outputs = OpenOutputs(*settings, *source);
  if (!outputs) return Show(out, outputs.error());
  return Show(out, WalkKeys(*settings, *source, *outputs, out, env, started));
}

}  // namespace run
