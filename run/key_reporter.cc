/*
 * Turns each finished key into output lines, report entries and counts, and saves how far the job
 * got. Report keeps two tallies: this_run_ takes in each of this shard's keys, while prefix_ and
 * prefix_outputs_ move on only past keys that do not stop the run. The checkpoint methods save the
 * second pair, after syncing the output files.
 */
#include "run/key_reporter.h"

#include "platform/display_text.h"
#include "run/quoted_key.h"

namespace run {

namespace {

std::string StopReason(const KeyWork& work) {
  if (work.hopeless == Hopeless::kCredentials) {
    return "stopping: the service refused the credentials (" + work.refusal +
           "); check access_key and secret_key";
  }
  return "stopping: the service has no such bucket (" + work.refusal +
         "); check bucket and bucket_bak";
}

}  // namespace

void PrintLine(std::FILE* out, const std::string& text) {
  const std::string line = platform::OneLine(text);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// A checkpoint saved before any key is reported thus holds the earlier runs' counts and the sizes
// the files have now.
KeyReporter::KeyReporter(const Options& options, std::FILE* out, RunOutputs& outputs,
                         std::optional<CompletionTracker>& tracker, const RunCounts& earlier_runs)
    : options_(options),
      out_(out),
      outputs_(outputs),
      tracker_(tracker),
      earlier_runs_(earlier_runs),
      prefix_(earlier_runs),
      prefix_outputs_(outputs.sizes()) {}

// Includes a key that stopped the run, which prefix_ does not: ten earlier keys and five now, the
// fifth stopping the run, make 15 here and 14 there.
RunCounts KeyReporter::job() const {
  RunCounts job = earlier_runs_;
  job += this_run_;
  return job;
}

bool KeyReporter::Report(Slot& slot) {
  if (!slot.ours) {
    if (tracker_) tracker_->Done(slot.tracker_index);
    return true;
  }
  const KeyWork& work = slot.job.work;
  const KeyOutcome& outcome = work.outcome;
  this_run_.Add(outcome);
  const bool failed = outcome.outcome == KeyResult::kFailed;
  if (failed) {
    PrintLine(out_, options_.keep_going && !outcome.error_names_key
                        ? QuoteKey(outcome.key) + ": " + outcome.error
                        : outcome.error);
    if (outputs_.failed_keys) outputs_.failed_keys->Write(KeysFileLine(outcome.key));
  } else if (outcome.outcome == KeyResult::kWouldRewrite) {
    PrintLine(out_, DryRunLine(outcome.key, outcome.lines_changed));
    for (const auto& change : work.changes) PrintLine(out_, change);
  } else if (outcome.outcome == KeyResult::kWouldRestore) {
    PrintLine(out_, DryRunRestoreLine(outcome.key));
  } else if (options_.verbose) {
    PrintLine(out_, VerboseLine(outcome));
  }
  if (outputs_.report) outputs_.report->Write(ReportLine(outcome) + "\n");
  // A key that stops the run stays unfinished, so that a resumed run begins with it.
  const bool stops = failed && (!options_.keep_going || work.hopeless != Hopeless::kNo);
  // With keep_going an ordinary failure goes on to prefix_ and the tracker. A key that stops the
  // run has already been written to the report, beyond the sizes in prefix_outputs_.
  if (stops) {
    if (options_.keep_going) stop_reason_ = StopReason(work);
    return false;
  }
  prefix_.Add(outcome);
  prefix_outputs_ = outputs_.sizes();
  if (tracker_) tracker_->Done(slot.tracker_index);
  return true;
}

void KeyReporter::SyncOutputs() {
  if (outputs_.failed_keys) outputs_.failed_keys->Sync();
  if (outputs_.report) outputs_.report->Sync();
}

// Due is asked first so that the files are synced only when a save is at hand. With a checkpoint
// open, tracker_ must hold a value.
void KeyReporter::MaybeSaveCheckpoint() {
  if (!outputs_.checkpoint || !outputs_.checkpoint->Due(*tracker_)) return;
  // The sizes the checkpoint records must still hold after a crash of the machine.
  SyncOutputs();
  // A failed save is kept in write_error_, and a later good one does not clear it.
  if (auto saved = outputs_.checkpoint->MaybeSave(*tracker_, prefix_, prefix_outputs_); !saved) {
    write_error_ = saved.error();
  }
}

void KeyReporter::FinishCheckpoint(bool finished) {
  if (!outputs_.checkpoint) return;
  SyncOutputs();
  if (auto saved = outputs_.checkpoint->Finish(*tracker_, finished, prefix_, prefix_outputs_);
      !saved) {
    write_error_ = saved.error();
  }
}

}  // namespace run
