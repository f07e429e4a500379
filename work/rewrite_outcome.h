#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/kind_of_work.h"
#include "batch/tally.h"
#include "playlist/rewrite_options.h"
#include "playlist/rewrite_with_options.h"
#include "work/left_absolute.h"

namespace work {

// The outcomes of a rewrite, as the report and the checkpoint name them.
inline constexpr std::string_view kRewritten = "rewritten";  // uploaded with its hosts stripped
inline constexpr std::string_view kUnchanged = "unchanged";  // nothing to strip: not uploaded
inline constexpr std::string_view kWouldRewrite = "would_rewrite";  // a dry run's rewritten
inline constexpr std::string_view kSkipped = "skipped";  // left alone: see RewriteFacts::live
// Needs no change, and its older backup holds other bytes: rewritten before,
// as --verify found (see RewriteFacts::found_rewritten).
inline constexpr std::string_view kAlreadyRewritten = "already_rewritten";

enum class BackupState {
  kMade,      // the copy was made now
  kExisted,   // the backup was already there (an earlier run made it)
  kOff,       // no backup bucket, or a dry run without one
  kFailed,    // the copy failed, so the playlist was left alone
  kInDryRun,  // a backup bucket is set, but a dry run copies nothing
  // With --skip-live: the playlist needs no change, so it is not stored and
  // needs no backup.
  kNotNeeded,
};

// "made", "existed", "off", "failed", "not_needed"; a dry run's "off" either
// way, as the report has always said.
std::string_view BackupStateName(BackupState state);

// What the rewrite of one key found out, for its lines and its report.
struct RewriteFacts {
  uint64_t lines_changed = 0;
  uint64_t bytes_before = 0;  // the playlist as downloaded
  uint64_t bytes_after = 0;   // as uploaded (or as it would be); bytes_before when unchanged
  BackupState backup = BackupState::kOff;
  bool dry_run = false;
  bool verified = false;  // --verify compared it with the bucket
  bool live = false;      // --skip-live found a live playlist: not copied, not stored
  // For a dry run with the changes asked for: the lines that would change, as
  // DryRunChangeLines gives them.
  std::vector<std::string> changes;
  // Rewritten as a DASH manifest: lines_changed counts its changed addresses,
  // and the lines say "addresses".
  bool manifest = false;
  // What it left absolute that an option not given would have reached, when
  // the run counts it.
  LeftAbsolute left;
  // Needs no change, and --verify found its backup (already there) holding
  // other bytes than the object: an earlier run rewrote it.
  bool found_rewritten = false;
};

// The counts of a rewrite run, in the order its summary says them.
std::span<const batch::CountName> RewriteCounts();

// The outcome `name` of the rewrite of `key` with `facts` (`error` for a
// failure), as the run shows, reports and counts it.
batch::KeyOutcome RewriteOutcome(std::string_view key, std::string_view name,
                                 const RewriteFacts& facts, int attempts,
                                 const std::string& error = {});

// The members of a rewrite's report line after its outcome: the reason of a
// skipped key ("reason":"live"), lines_changed, bytes_before, bytes_after,
// backup, attempts, and error for a failure.
std::string RewriteReportMembers(std::string_view name, const RewriteFacts& facts, int attempts,
                                 const std::string& error);

// One line for --verbose: the quoted key, the outcome (with the lines changed),
// the backup, and the attempts when there was more than one, e.g.
// "\"a.m3u8\": rewritten (3 lines changed), backup made, 2 attempts"; a
// skipped key's is "\"a.m3u8\": skipped, live playlist".
std::string VerboseLine(std::string_view key, std::string_view name, const RewriteFacts& facts,
                        int attempts);

// Without --verify, a run cannot tell a key that an earlier run rewrote
// (killed before its checkpoint said so) from one that never needed a change:
// both need none and find their backup already there. The line that says so,
// from the job's figures, when it counted any such key: nullopt otherwise.
std::optional<std::string> UnsureUnchangedLine(const batch::Tally& job);

// The line of a dry run for a key that would change:
// "\"a.m3u8\": 3 lines would change"; of a manifest, "\"a.mpd\": 3 addresses
// would change".
std::string DryRunLine(std::string_view key, uint64_t lines_changed, bool manifest = false);

// The most lines that DryRunChangeLines shows for one key, each as its pair.
inline constexpr size_t kDryRunShownChanges = 1000;

// With --verbose in a dry run, two lines for each line that would change, the
// line's bytes quoted (without its LF): "  before \"http://cdn1/a.ts\"" and
// "  after  \"/a.ts\"". Only the first kDryRunShownChanges are shown, so that
// a huge playlist costs no more than its own bytes; then one line tells how
// many more would change: "... and 913167 more lines would change".
std::vector<std::string> DryRunChangeLines(std::string_view body);
// The same for the rewrite with `options`, tag lines included; `base_path`
// is the directory path of the playlist's address, for options.relative.
std::vector<std::string> DryRunChangeLines(std::string_view body,
                                           const playlist::RewriteOptions& options,
                                           std::string_view base_path = "/");
// The same for the changed addresses of a DASH manifest, `shown` as the
// rewrite kept them (each as written), of `count` in all: "... and 12 more
// addresses would change".
std::vector<std::string> DryRunChangeLines(std::span<const playlist::RewrittenLine> shown,
                                           size_t count);

}  // namespace work
