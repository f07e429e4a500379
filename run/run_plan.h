#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/checkpoint.h"
#include "batch/exit_status.h"
#include "batch/key_reporter.h"
#include "batch/progress_display.h"
#include "batch/retry_policy.h"
#include "batch/run_ending.h"
#include "command/config.h"
#include "command/options.h"

namespace run {

// The run sets up and walks the engine's and the command's pieces.
using batch::Checkpoint;
using batch::CheckSameRun;
using batch::CountLines;
using batch::ErrorLine;
using batch::ExitStatus;
using batch::KeysFileLine;
using batch::KeySource;
using batch::KeysReader;
using batch::LoadCheckpoint;
using batch::OutputFile;
using batch::PrintLine;
using batch::ProgressDisplay;
using batch::Resume;
using batch::RunEnding;
using batch::RunIdentity;
using batch::RunOutputs;
using batch::ScopedStopSignals;
using batch::ShownLine;
using batch::StopRequest;
using batch::SystemRandomSource;
using batch::Tally;
using batch::WithRetries;
using command::CommandLine;
using command::Config;
using command::Options;
using command::Shard;

template <class T>
using Stage = std::expected<T, RunEnding>;

// The command and what the configuration makes of it.
struct RunSettings {
  Options options;
  std::string config_path;
  Config config;
  RunIdentity identity;  // what a checkpoint of this run holds to
  // Said once before the first key (with --verbose): what in the
  // configuration looks like a mistake.
  std::vector<std::string> notes;
};

// The stages that set a run up, in order; each gives what the next needs or
// the ending of the run. Nothing is contacted by any of them.
// The command line: help, version, the usage line and usage errors end here.
[[nodiscard]] Stage<CommandLine> ReadCommand(std::span<const std::string> args);
// The configuration, checked against the command's outputs.
// `secret_from_environment` is the secret key to use when the configuration
// names none.
[[nodiscard]] Stage<RunSettings> LoadSettings(CommandLine command,
                                              std::string_view secret_from_environment = "",
                                              const command::AwsEnvironment& aws = {});
// The keys file, from the checkpoint's offset or --from-line; a finished job
// whose keys file holds nothing more ends here.
// `work` is the run's kind of work, whose end lines a finished job says again.
[[nodiscard]] Stage<KeySource> OpenKeys(const RunSettings& settings, const batch::KindOfWork& work);
// The failed-keys file, the report and the checkpoint (written once now, so
// that one that cannot be written is found before the first key).
[[nodiscard]] Stage<RunOutputs> OpenOutputs(const RunSettings& settings, const KeySource& source);

}  // namespace run
