#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "run/checkpoint.h"
#include "run/completion_tracker.h"
#include "run/config.h"
#include "run/exit_status.h"
#include "run/keys_reader.h"
#include "run/options.h"
#include "run/output_file.h"
#include "run/run_report.h"

namespace run {

// One line an ending shows: made one line with outside text escaped, or, for
// our own texts (help, version) and errors that quote only the operator's
// own paths, shown as it stands.
struct ShownLine {
  ShownLine(std::string line, bool verbatim = false)
      : text(std::move(line)), as_written(verbatim) {}
  ShownLine(const char* line) : text(line) {}
  std::string text;  // without its final line end
  bool as_written = false;
};

// How a run ends: what it prints, in order, and its status.
struct RunEnding {
  ExitStatus status = ExitStatus::kOk;
  std::vector<ShownLine> lines;
};

// The line that shows `error`: as written when it quotes only what the
// operator wrote, else made one line.
inline ShownLine ErrorLine(const platform::Error& error) { return {error.text, error.as_written}; }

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

// Where the keys come from, and how far an earlier run of the job got.
struct KeySource {
  KeysReader keys;
  // Kept only with --checkpoint, since it hashes every key that goes by.
  std::optional<CompletionTracker> tracker;
  bool resumed = false;  // a checkpoint was found and goes on
  RunCounts job;         // what the earlier runs of the job came to
  OutputSizes outputs;   // where the checkpoint says the earlier runs' output files end
};

// The files the run writes.
struct RunOutputs {
  std::optional<OutputFile> failed_keys;
  std::optional<OutputFile> report;
  std::optional<CheckpointWriter> checkpoint;
  // The keys this run will see, when known beforehand, for --progress.
  std::optional<uint64_t> total;

  // How far the report and the failed-keys file go now.
  OutputSizes sizes() const;
};

// The stages that set a run up, in order; each gives what the next needs or
// the ending of the run. Nothing is contacted by any of them.
// The command line: help, version, the usage line and usage errors end here.
[[nodiscard]] Stage<CommandLine> ReadCommand(std::span<const std::string> args);
// The configuration, checked against the command's outputs.
// `secret_from_environment` is the secret key to use when the configuration
// names none.
[[nodiscard]] Stage<RunSettings> LoadSettings(CommandLine command,
                                              std::string_view secret_from_environment = "");
// The keys file, from the checkpoint's offset or --from-line; a finished job
// whose keys file holds nothing more ends here.
[[nodiscard]] Stage<KeySource> OpenKeys(const RunSettings& settings);
// The failed-keys file, the report and the checkpoint (written once now, so
// that one that cannot be written is found before the first key). A run that
// goes on from a checkpoint first cuts the report and the failed-keys file
// back to where the checkpoint says they end, and refuses files shorter than
// that: "report <path> changed since checkpoint <path> was written: it holds
// N bytes, fewer than the M the checkpoint covers".
[[nodiscard]] Stage<RunOutputs> OpenOutputs(const RunSettings& settings, const KeySource& source);

}  // namespace run
