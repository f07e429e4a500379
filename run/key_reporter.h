#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/error.h"
#include "run/completion_tracker.h"
#include "run/key_window.h"
#include "run/options.h"
#include "run/run_plan.h"
#include "run/run_report.h"

namespace run {

// Reports finished keys in keys-file order: their lines on the output, the
// failed-keys file, the report, the counts and the checkpoint.
class KeyReporter {
 public:
  KeyReporter(const Options& options, std::FILE* out, RunOutputs& outputs,
              std::optional<CompletionTracker>& tracker, const RunCounts& earlier_runs);

  // Reports one finished key. False when the run stops after it: a failure
  // without --keep-going, or a refusal no key can escape.
  bool Report(Slot& slot);
  // Saves the checkpoint when its time has come, the output files put on
  // disk first.
  void MaybeSaveCheckpoint();
  // Saves the checkpoint at the end; `finished` when the keys file was read
  // to its end with nothing left undone.
  void FinishCheckpoint(bool finished);

  const RunCounts& this_run() const { return this_run_; }
  // The whole job: the earlier runs and this one.
  RunCounts job() const;
  // For a hopeless failure under --keep-going: the line that says why the run stopped.
  const std::string& stop_reason() const { return stop_reason_; }
  const std::optional<platform::Error>& write_error() const { return write_error_; }

 private:
  void SyncOutputs();

  const Options& options_;
  std::FILE* out_;
  RunOutputs& outputs_;
  std::optional<CompletionTracker>& tracker_;
  const RunCounts earlier_runs_;
  RunCounts this_run_;
  // The earlier runs and this run's keys within the checkpoint's prefix: a
  // key that stopped the run stays outside it, to be done again.
  RunCounts prefix_;
  // Where the output files stood just after the prefix's last key.
  OutputSizes prefix_outputs_;
  std::string stop_reason_;
  std::optional<platform::Error> write_error_;
};

// Prints `text` as one line on `out`: texts from outside (a server's body, a
// key) may hold line breaks or terminal escapes, which are shown escaped.
void PrintLine(std::FILE* out, const std::string& text);

}  // namespace run
