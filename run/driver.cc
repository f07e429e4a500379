/*
 * Turns one command line into a finished run and its exit status. RunBatch goes through steps that
 * can each end the run early: reading the command, loading the settings, opening the keys, then
 * the outputs. An early ending is printed the same way as that of a completed walk. A kind of work
 * that runs alone leaves this path once the settings are loaded; the others have their keys walked
 * by batch::RunKeys, whose workers get their transports from MakeTransport.
 */
#include "run/driver.h"

#include <chrono>
#include <memory>

#include "batch/batch_run.h"
#include "run/kinds.h"
#include "run/run_pace.h"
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
    // Written by length, so a NUL byte inside the text does not cut it short.
    std::fwrite(line.text.data(), 1, line.text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  return ToInt(ending.status);
}

// Walks the keys through the kind of work the command asks for.
RunEnding WalkKeys(const batch::KindOfWork& work, const RunSettings& settings, KeySource& source,
                   RunOutputs& outputs, std::FILE* out, const RunEnvironment& env,
                   Clock::time_point started) {
  const Options& options = settings.options;
  const batch::BatchSettings batch_settings{
      .jobs = options.jobs,
      .keep_going = options.keep_going,
      .verbose = options.verbose,
      .summary = options.summary,
      .progress = options.progress,
      .shard_index = options.shard.index,
      .shard_count = options.shard.count,
      .checkpoint = options.checkpoint,
      .notes = settings.notes,
      .window = {},
  };
  // One pace serves every transport of the walk. The lambdas below hold it by reference, so it has
  // to live until RunKeys returns.
  const RunPace pace(options.rate);
  batch::BatchEnvironment batch_env{
      .progress_fd = env.progress_fd,
      .new_transport =
          [&](const StopRequest& stop, platform::FiberLoop& loop) {
            return pace.Wrap(MakeTransport(env, options.max_time_seconds, &loop), stop, &loop);
          },
      .progress_note = [&] { return pace.Note(); },
      .summary_note = [&] { return pace.SummaryNote(); },
      .stop = env.stop,
  };
  return batch::RunKeys(work, batch_settings, source, outputs, out, batch_env, started);
}

}  // namespace

std::unique_ptr<platform::Transport> MakeTransport(const RunEnvironment& env, int max_time_seconds,
                                                   platform::FiberLoop* loop) {
  platform::TransportLimits limits;
  limits.overall = std::chrono::seconds(max_time_seconds);
  // A factory from the environment gets the same limits and loop as libcurl would.
  if (env.new_transport) return env.new_transport(limits, loop);
  return std::make_unique<platform::CurlTransport>(platform::ProxySettings::FromEnvironment(),
                                                   limits, loop);
}

int RunBatch(std::span<const std::string> args, std::FILE* out, const RunEnvironment& env) {
  // Taken before anything is read, so the start time handed on also covers loading the settings
  // and opening the keys.
  const auto started = Clock::now();
  auto command = ReadCommand(args);
  if (!command) return Show(out, command.error());
  auto settings = LoadSettings(std::move(*command), env.secret_key, env.aws);
  if (!settings) return Show(out, settings.error());
  const Kind& kind = KindOf(settings->options);
  // Such a kind returns here, before this function opens any keys or outputs for it.
  if (kind.run_alone != nullptr) return Show(out, kind.run_alone(*settings, out, env, started));
  const std::unique_ptr<batch::KindOfWork> work = kind.make_work(*settings);
  auto source = OpenKeys(*settings, *work);
  if (!source) return Show(out, source.error());
  auto outputs = OpenOutputs(*settings, *source);
  if (!outputs) return Show(out, outputs.error());
  return Show(out, WalkKeys(*work, *settings, *source, *outputs, out, env, started));
}

}  // namespace run
