#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "batch/checkpoint.h"
#include "batch/completion_tracker.h"
#include "batch/kind_of_work.h"
#include "batch/output_file.h"
#include "batch/tally.h"
#include "platform/error.h"

namespace batch {

// The files a run writes as it goes.
struct RunOutputs {
  std::optional<OutputFile> failed_keys;
  std::optional<OutputFile> report;
  std::optional<CheckpointWriter> checkpoint;
  // The keys this run will see, when known beforehand, for --progress.
  std::optional<uint64_t> total;

  // How far the report and the failed-keys file go now.
  OutputSizes sizes() const;
};

// Reports finished keys in keys-file order: their lines on the output, the
// failed-keys file, the report, the counts and the checkpoint.
class KeyReporter {
 public:
  struct Settings {
    bool keep_going = false;
    bool verbose = false;
  };

  // For the keys of `kind`, counted by the names it declares and their
  // figures added as it says; `earlier_runs` what the job's earlier runs came
  // to.
  KeyReporter(Settings settings, const KindOfWork& kind, std::FILE* out, RunOutputs& outputs,
              std::optional<CompletionTracker>& tracker, const Tally& earlier_runs);

  // Reports one finished key. False when the run stops after it (see
  // StopsTheRun).
  bool Report(KeyRecord& record);
  // Saves the checkpoint when its time has come, the output files put on
  // disk first.
  void MaybeSaveCheckpoint();
  // Saves the checkpoint at the end; `finished` when the keys file was read
  // to its end with nothing left undone.
  void FinishCheckpoint(bool finished);

  const Tally& this_run() const { return this_run_; }
  // The whole job: the earlier runs and this one.
  const Tally& job() const { return job_; }
  // For a failure that stopped the run under --keep-going: the line that says why.
  const std::string& stop_reason() const { return stop_reason_; }
  const std::optional<platform::Error>& write_error() const { return write_error_; }

 private:
  // Counts `outcome` and adds its figures to `tally`.
  void CountIn(Tally& tally, const KeyOutcome& outcome) const;
  void SyncOutputs();

  const Settings settings_;
  const KindOfWork& kind_;
  std::FILE* out_;
  RunOutputs& outputs_;
  std::optional<CompletionTracker>& tracker_;
  Tally this_run_;
  // Counted key by key from the earlier runs on, as the prefix is, so that a
  // kind's bound on its figures holds for the job as it does for a run.
  Tally job_;
  // The earlier runs and this run's keys within the checkpoint's prefix: a
  // key that stopped the run stays outside it, to be done again.
  Tally prefix_;
  // Where the output files stood just after the prefix's last key.
  OutputSizes prefix_outputs_;
  std::string stop_reason_;
  std::optional<platform::Error> write_error_;
};

// Prints `text` as one line on `out`: texts from outside (a server's body, a
// key) may hold line breaks or terminal escapes, which are shown escaped.
void PrintLine(std::FILE* out, const std::string& text);

// Counts `outcome` in `tally`: a key handled, under its name and each of its
// further counts.
void Count(Tally& tally, const KeyOutcome& outcome);

}  // namespace batch
