/*
 * Turns finished keys into output and totals. Report takes one record at a time, prints its lines,
 * writes the failed-keys and report files, and adds the outcome to the tallies of this run and of
 * the job. The prefix tally and the output sizes move on only for keys that let the run continue,
 * and the two checkpoint methods save that pair together with the tracker.
 */
#include "batch/key_reporter.h"

#include <vector>

#include "batch/run_report.h"
#include "platform/display_text.h"
#include "platform/quoted_key.h"

namespace batch {

void PrintLine(std::FILE* out, const std::string& text) {
  const std::string line = platform::OneLine(text);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void Count(Tally& tally, const KeyOutcome& outcome) {
  std::vector<std::string_view> names{outcome.name};
  names.insert(names.end(), outcome.also_counted.begin(), outcome.also_counted.end());
  tally.CountKey(names);
}

// Both job_ and prefix_ begin with the earlier runs' counts. prefix_outputs_ begins with the
// present file sizes, so a checkpoint saved before any key is reported still records where the
// files stand.
KeyReporter::KeyReporter(Settings settings, const KindOfWork& kind, std::FILE* out,
                         RunOutputs& outputs, std::optional<CompletionTracker>& tracker,
                         const Tally& earlier_runs)
    : settings_(settings),
      kind_(kind),
      out_(out),
      outputs_(outputs),
      tracker_(tracker),
      this_run_(kind.counts()),
      job_(kind.counts()),
      prefix_(kind.counts()),
      prefix_outputs_(outputs.sizes()) {
  job_ += earlier_runs;
  prefix_ += earlier_runs;
}

OutputSizes RunOutputs::sizes() const {
  OutputSizes sizes;
  if (report) sizes.report = report->size();
  if (failed_keys) sizes.failed_keys = failed_keys->size();
  return sizes;
}

void KeyReporter::CountIn(Tally& tally, const KeyOutcome& outcome) const {
  Count(tally, outcome);
  kind_.AddFigures(tally, outcome);
}

bool KeyReporter::Report(KeyRecord& record) {
  // Another shard's key is marked done in the tracker but is neither printed nor counted.
  if (!record.ours) {
    if (tracker_) tracker_->Done(record.tracker_index);
    return true;
  }
  const KeyOutcome& outcome = record.outcome;
  CountIn(this_run_, outcome);
  CountIn(job_, outcome);
  if (outcome.failed()) {
    PrintLine(out_, settings_.keep_going && !outcome.error_names_key
                        ? platform::QuoteKey(record.key) + ": " + outcome.error
                        : outcome.error);
    if (outputs_.failed_keys) outputs_.failed_keys->Write(KeysFileLine(record.key));
  } else if (!outcome.lines.empty()) {
    for (const std::string& line : outcome.lines) PrintLine(out_, line);
  } else if (settings_.verbose && !outcome.verbose_line.empty()) {
    PrintLine(out_, outcome.verbose_line);
  }
  if (outputs_.report) outputs_.report->Write(ReportLine(record) + "\n");
  // A key that stops the run stays unfinished, so that a resumed run begins with it.
  if (StopsTheRun(outcome, settings_.keep_going)) {
    if (settings_.keep_going) stop_reason_ = outcome.stops_run;
    return false;
  }
  // A stopping key has its report line but never gets here. If the report held 300 bytes before it
  // and its line adds 40, the file has 340 while prefix_outputs_ still says 300.
  CountIn(prefix_, outcome);
  prefix_outputs_ = outputs_.sizes();
  if (tracker_) tracker_->Done(record.tracker_index);
  return true;
}

void KeyReporter::SyncOutputs() {
  if (outputs_.failed_keys) outputs_.failed_keys->Sync();
  if (outputs_.report) outputs_.report->Sync();
}

void KeyReporter::MaybeSaveCheckpoint() {
  // The tracker is dereferenced unchecked, so it must be set whenever a checkpoint is.
  if (!outputs_.checkpoint || !outputs_.checkpoint->Due(*tracker_)) return;
  // The sizes the checkpoint records must still hold after a crash of the machine.
  SyncOutputs();
  if (auto saved = outputs_.checkpoint->MaybeSave(*tracker_, prefix_, prefix_outputs_); !saved) {
    // A later save that succeeds does not clear the error.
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

}  // namespace batch
