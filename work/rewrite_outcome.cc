/*
 * Turns the facts of one key's rewrite into what the run tells of it: the counts it raises, the
 * lines it prints, its report members and its figures. RewriteOutcome puts these together, taking
 * the verbose text from VerboseLine and the report from RewriteReportMembers. The pairs of a dry
 * run are made beforehand by DryRunChangeLines and reach it through facts.changes.
 * UnsureUnchangedLine works later, from a job's tally, on a figure that RewriteOutcome set.
 */
#include "work/rewrite_outcome.h"

#include <algorithm>

#include "platform/display_text.h"
#include "platform/json_writer.h"
#include "platform/quoted_key.h"
#include "playlist/rewrite.h"
#include "playlist/rewrite_with_options.h"
#include "work/plural.h"
#include "work/report_members.h"

namespace work {

namespace {

// What lines_changed counts: a manifest's addresses, a playlist's lines.
std::string Changed(uint64_t lines_changed, bool manifest) {
  return manifest ? Plural(lines_changed, "address", "addresses")
                  : Plural(lines_changed, "line", "lines");
}

// The wording for people, which tells a dry run from a backup switched off; BackupStateName gives
// both as "off".
std::string_view BackupWords(BackupState state) {
  switch (state) {
    case BackupState::kMade:
      return "backup made";
    case BackupState::kExisted:
      return "backup already there";
    case BackupState::kOff:
      return "backup off";
    case BackupState::kFailed:
      return "backup failed";
    case BackupState::kInDryRun:
      return "no backup in a dry run";
    case BackupState::kNotNeeded:
      return "no backup needed";
  }
  // The switch has no default, so that a compiler can warn when a new state is not handled; a
  // value outside the enumerators ends here.
  return "";
}

// Keys that needed no change and found their backup already there, without
// --verify to tell whether an earlier run rewrote them.
constexpr std::string_view kUnsureUnchanged = "unchanged_backup_existed";

// Counted beside the key's own outcome through also_counted: a key that was rewritten and had its
// backup made raises both counts.
constexpr std::string_view kBackupsMade = "backups_made";
constexpr std::string_view kBackupsExisted = "backups_existed";

using Said = batch::CountName::Said;

// The last two rows overlap the others, so the counts of all rows together can exceed the number
// of keys.
constexpr batch::CountName kCounts[] = {
    {kRewritten, "rewritten", "rewritten", Said::kAlways, Said::kAlways},
    {kWouldRewrite, "would be rewritten", "would be rewritten", Said::kWhenCounted,
     Said::kWhenCounted},
    {kAlreadyRewritten, "already rewritten", "already rewritten", Said::kWhenCounted,
     Said::kWhenCounted},
    {kUnchanged, "unchanged", "unchanged", Said::kAlways, Said::kAlways},
    {kSkipped, "skipped", "skipped", Said::kWhenCounted, Said::kWhenCounted},
    {batch::kFailed, "failed", "failed", Said::kAlways, Said::kAlways},
    {kBackupsMade, "backup made", "backups made", Said::kAlways, Said::kNever},
    {kBackupsExisted, "backup already there", "backups already there", Said::kAlways, Said::kNever},
};

}  // namespace

std::span<const batch::CountName> RewriteCounts() { return kCounts; }

std::string_view BackupStateName(BackupState state) {
  switch (state) {
    case BackupState::kMade:
      return "made";
    case BackupState::kExisted:
      return "existed";
    case BackupState::kOff:
    case BackupState::kInDryRun:
      return "off";
    case BackupState::kFailed:
      return "failed";
    case BackupState::kNotNeeded:
      return "not_needed";
  }
  return "";
}

std::string RewriteReportMembers(std::string_view name, const RewriteFacts& facts, int attempts,
                                 const std::string& error) {
  std::string out;
  // The reason is given only for a live playlist and comes before the other members.
  if (name == kSkipped && facts.live) AppendMember(out, "reason", std::string_view("live"));
  AppendMember(out, "lines_changed", facts.lines_changed);
  AppendMember(out, "bytes_before", facts.bytes_before);
  AppendMember(out, "bytes_after", facts.bytes_after);
  AppendMember(out, "backup", BackupStateName(facts.backup));
  // A negative count is written as 0, since the cast would turn -1 into 18446744073709551615.
  AppendMember(out, "attempts", static_cast<uint64_t>(attempts < 0 ? 0 : attempts));
  // Written with its own leading comma, which relies on the members already appended above. It is
  // left out when false, so a reader must take absence as not verified.
  if (facts.verified) out += ",\"verified\":true";
  if (name == batch::kFailed) AppendMember(out, "error", error);
  return out;
}

// A key that would be rewritten fills `lines`, a failed one neither `lines` nor the verbose line,
// and any other the verbose line alone.
batch::KeyOutcome RewriteOutcome(std::string_view key, std::string_view name,
                                 const RewriteFacts& facts, int attempts,
                                 const std::string& error) {
  batch::KeyOutcome outcome;
  outcome.name = name;
  outcome.attempts = attempts;
  if (facts.backup == BackupState::kMade) outcome.also_counted.push_back(kBackupsMade);
  if (facts.backup == BackupState::kExisted) outcome.also_counted.push_back(kBackupsExisted);
  if (name == kWouldRewrite) {
    outcome.lines.push_back(DryRunLine(key, facts.lines_changed, facts.manifest));
    // The headline comes first, so that the before and after pairs follow the key they belong to.
    outcome.lines.insert(outcome.lines.end(), facts.changes.begin(), facts.changes.end());
  } else if (name != batch::kFailed) {
    outcome.verbose_line = VerboseLine(key, name, facts, attempts);
  }
  outcome.report_members = RewriteReportMembers(name, facts, attempts, error);
  outcome.error = error;
  // A failed key left everything as it was: what it holds is not told.
  if (name != batch::kFailed) outcome.figures = LeftFigures(facts.left);
  // All three conditions are needed: a backup made just now shows no earlier run, and a verified
  // key has been told apart from a rewritten one.
  if (name == kUnchanged && facts.backup == BackupState::kExisted && !facts.verified) {
    outcome.figures.emplace_back(kUnsureUnchanged, 1);
  }
  return outcome;
}

// The parts come in a fixed order, e.g. "a.m3u8": rewritten (3 lines changed), verified, backup
// made, 2 attempts. A single attempt is not mentioned.
std::string VerboseLine(std::string_view key, std::string_view name, const RewriteFacts& facts,
                        int attempts) {
  std::string out = platform::QuoteKey(key) + ": ";
  if (name == kRewritten) {
    out += "rewritten (" + Changed(facts.lines_changed, facts.manifest) + " changed)";
  } else if (name == kWouldRewrite) {
    out += "would be rewritten (" + Changed(facts.lines_changed, facts.manifest) + " to change)";
  } else if (name == kAlreadyRewritten) {
    out += "already rewritten (its backup holds other bytes)";
  } else if (name == kSkipped) {
    // Nothing was copied: there is nothing to say of a backup.
    out += "skipped, live playlist";
    if (attempts > 1) out += ", " + std::to_string(attempts) + " attempts";
    // Leaves before the verified and backup parts, which is why the attempts are added in this
    // branch too.
    return out;
  } else {
    out += name;
  }
  if (facts.verified) out += ", verified";
  // A dry run without a backup bucket has nothing to say of backups.
  if (!(facts.dry_run && facts.backup == BackupState::kOff)) {
    out += ", ";
    out += BackupWords(facts.backup);
  }
  if (attempts > 1) out += ", " + std::to_string(attempts) + " attempts";
  return out;
}

std::optional<std::string> UnsureUnchangedLine(const batch::Tally& job) {
  const uint64_t n = job[kUnsureUnchanged];
  // No such key means no line at all, not a line that says 0.
  if (n == 0) return std::nullopt;
  return Plural(n, "unchanged key", "unchanged keys") +
         (n == 1 ? " found its backup" : " found their backups") +
         " already there: an earlier run may have rewritten " + (n == 1 ? "it" : "them") +
         ", which the counts cannot tell; --verify compares each with its backup";
}

std::string DryRunLine(std::string_view key, uint64_t lines_changed, bool manifest) {
  return platform::QuoteKey(key) + ": " + Changed(lines_changed, manifest) + " would change";
}

namespace {

// A line of the playlist as the dry run shows it: quoted, and cut after its
// first bytes like every other text from outside, so that a huge line costs a
// line of output.
// `more` counts bytes of the line past `line` that were not kept.
std::string ShownLine(std::string_view line, uint64_t more = 0) {
  // The true length of the line, including bytes its reader dropped: a text cut at the limit with
  // `more` of 5 is still shown as having "5 more bytes".
  const uint64_t size = line.size() + more;
  // A line of exactly the limit is shown whole, with no note after it.
  if (size <= platform::kMaxOutsideText) return platform::QuoteKey(line);
  return platform::QuoteKey(line.substr(0, platform::kMaxOutsideText)) + "... (" +
         std::to_string(size - platform::kMaxOutsideText) + " more bytes)";
}

// The two overloads let ChangePairs serve both kinds of line; a ChangedLine carries no count of
// dropped bytes, so nothing is added for it.
uint64_t MoreBytes(const playlist::ChangedLine&) { return 0; }
uint64_t MoreBytes(const playlist::RewrittenLine& line) { return line.after_more; }

// The pairs for the `lines` shown, of `count` that would change in all.
template <class Line>
std::vector<std::string> ChangePairs(std::span<const Line> lines, size_t count,
                                     std::string_view more_one = "more line",
                                     std::string_view more_many = "more lines") {
  std::vector<std::string> out;
  // Two entries for each line shown, and one for the closing remark.
  out.reserve(2 * lines.size() + 1);
  for (const Line& line : lines) {
    out.push_back("  before " + ShownLine(line.before));
    out.push_back("  after  " + ShownLine(line.after, MoreBytes(line)));
  }
  // `count` is the total, not the number shown: with 12 changes and 5 shown, the remark reads "...
  // and 7 more lines would change".
  if (count > lines.size()) {
    out.push_back("... and " + Plural(count - lines.size(), more_one, more_many) + " would change");
  }
  return out;
}

}  // namespace

std::vector<std::string> DryRunChangeLines(std::string_view body,
                                           const playlist::RewriteOptions& options,
                                           std::string_view base_path) {
  // Filled in by RewrittenLines with the total, which may be larger than the number of lines it
  // returns.
  size_t count = 0;
  // What is shown of each line is all that is kept of it.
  const auto lines = playlist::RewrittenLines(body, options, kDryRunShownChanges, count, base_path,
                                              platform::kMaxOutsideText);
  return ChangePairs(std::span<const playlist::RewrittenLine>(lines), count);
}

std::vector<std::string> DryRunChangeLines(std::span<const playlist::RewrittenLine> shown,
                                           size_t count) {
  // The smaller of the two sizes is taken because first() must not ask for more than the span
  // holds. `count` is passed on uncut, so addresses dropped here are still in the closing remark.
  return ChangePairs(shown.first(std::min(shown.size(), kDryRunShownChanges)), count,
                     "more address", "more addresses");
}

// For a body rewritten without options; its lines are kept without a byte limit being passed, and
// ShownLine does the cutting.
std::vector<std::string> DryRunChangeLines(std::string_view body) {
  size_t count = 0;
  const auto lines = playlist::ChangedLines(body, kDryRunShownChanges, count);
  return ChangePairs(std::span<const playlist::ChangedLine>(lines), count);
}

}  // namespace work
