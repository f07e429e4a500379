#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/rewrite_options.h"

namespace run {

enum class KeyResult {
  kRewritten,     // uploaded with its hosts stripped
  kUnchanged,     // no line to strip: not uploaded
  kFailed,        // a step failed; see error
  kWouldRewrite,  // dry run: would have been uploaded
  kRestored,      // copied back from its backup
  kWouldRestore,  // dry run of a restore: would have been copied back
};

enum class BackupState {
  kMade,      // the copy was made now
  kExisted,   // the backup was already there (an earlier run made it)
  kOff,       // no backup bucket, or a dry run without one
  kFailed,    // the copy failed, so the playlist was left alone
  kInDryRun,  // a backup bucket is set, but a dry run copies nothing
  kNotPart,   // the run's kind of work makes no backups (a restore)
};

// What became of one key: the record behind the report, verbose and summary
// lines.
struct KeyOutcome {
  uint64_t line = 0;  // in the keys file, from 1
  std::string key;    // its exact bytes
  KeyResult outcome = KeyResult::kUnchanged;
  uint64_t lines_changed = 0;
  uint64_t bytes_before = 0;  // the playlist as downloaded
  uint64_t bytes_after = 0;   // as uploaded (or as it would be); bytes_before when unchanged
  BackupState backup = BackupState::kOff;
  int attempts = 1;   // of the key's exchanges together; 1 without retries
  std::string error;  // the message, for a failure
  // The message begins with the quoted key already, so --keep-going adds none.
  bool error_names_key = false;
  bool dry_run = false;
  bool verified = false;  // --verify compared it with the bucket
};

// The counts of a run so far.
struct RunCounts {
  uint64_t handled = 0;
  uint64_t rewritten = 0;
  uint64_t unchanged = 0;
  uint64_t failed = 0;
  uint64_t would_rewrite = 0;
  uint64_t restored = 0;
  uint64_t would_restore = 0;
  uint64_t backups_made = 0;
  uint64_t backups_existed = 0;

  void Add(const KeyOutcome& outcome);
  RunCounts& operator+=(const RunCounts& other);
  bool operator==(const RunCounts&) const = default;
};

// A count of RunCounts and its name, as a checkpoint stores it.
struct CountName {
  std::string_view name;
  uint64_t RunCounts::*count;
};
// Every count of RunCounts, in its order: "handled", "rewritten", "unchanged",
// "failed", "would_rewrite", "restored", "would_restore", "backups_made",
// "backups_existed".
std::span<const CountName> CountNames();

// "rewritten", "unchanged", "failed", "would_rewrite", "restored",
// "would_restore".
std::string_view KeyResultName(KeyResult result);
// "made", "existed", "off", "failed"; a dry run's "off" either way, as the
// report has always said.
std::string_view BackupStateName(BackupState state);

// One JSON Lines object, without its line end, with the members line, key,
// outcome, lines_changed, bytes_before, bytes_after, backup (not for a kind
// of work that makes no backups, a restore), attempts, and error for a
// failure. A key that is not valid UTF-8 is given as key_base64
// (its bytes in standard Base64) instead of key, so that nothing is lost.
std::string ReportLine(const KeyOutcome& outcome);

// One line for --verbose: the quoted key, the outcome (with the lines changed),
// the backup, and the attempts when there was more than one, e.g.
// "\"a.m3u8\": rewritten (3 lines changed), backup made, 2 attempts".
std::string VerboseLine(const KeyOutcome& outcome);

// The last line for --summary, e.g. "summary: 10 keys handled, 6 rewritten,
// 3 unchanged, 1 failed, 6 backups made, 3 backups already there, 2.500 s,
// 4.0 keys/s" (", 2 would be rewritten" after "rewritten" in a dry run).
std::string SummaryLine(const RunCounts& counts, double elapsed_seconds);

// The last line for --summary of a job that went on from a checkpoint: the
// whole job's counts, then this run's as SummaryLine gives them:
// "summary: 20001 keys handled, ... 0 backups already there over the whole
// job; this run: 7842 keys handled, ..., 12.300 s, 637.6 keys/s".
std::string JobSummaryLine(const RunCounts& job, const RunCounts& this_run, double elapsed_seconds);

// The line of a dry run for a key that would change:
// "\"a.m3u8\": 3 lines would change".
std::string DryRunLine(std::string_view key, uint64_t lines_changed);
// "\"a.m3u8\": would be restored".
std::string DryRunRestoreLine(std::string_view key);

// With --verbose in a dry run, two lines for each line that would change, the
// line's bytes quoted (without its LF): "  before \"http://cdn1/a.ts\"" and
// "  after  \"/a.ts\"".
std::vector<std::string> DryRunChangeLines(std::string_view body);
// The same for the rewrite with `options`, tag lines included.
std::vector<std::string> DryRunChangeLines(std::string_view body,
                                           const playlist::RewriteOptions& options);

}  // namespace run
