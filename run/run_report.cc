/*
 * Turns key outcomes into text and totals: the report's JSON line, the readable line and the
 * dry-run lines for a key, and the summaries for a run. RunCounts::Add sorts an outcome into
 * counters, += merges two sets of them, and the summary functions print the sums through shared
 * helpers. A table pairs the counters with their names. The lines are built from the arguments
 * alone and carry no line end of their own.
 */
#include "run/run_report.h"

#include <array>
#include <cstdio>

#include "platform/crypto.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"
#include "playlist/rewrite.h"
#include "playlist/rewrite_with_options.h"
#include "run/quoted_key.h"

namespace run {

namespace {

std::string Plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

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
    case BackupState::kNotPart:
      return "";
  }
  return "";
}

// Starts with a comma, so the object must already hold a member. The name is written unescaped and
// has to be plain text.
void AppendMember(std::string& out, std::string_view name, uint64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

void AppendMember(std::string& out, std::string_view name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  platform::json::AppendString(out, text);
}

}  // namespace

// A key counts once as handled and once under its result, while its backup is counted apart: a key
// copied and then failing in its download adds 1 to handled, failed and backups_made.
void RunCounts::Add(const KeyOutcome& outcome) {
  ++handled;
  switch (outcome.outcome) {
    case KeyResult::kRewritten:
      ++rewritten;
      break;
    case KeyResult::kUnchanged:
      ++unchanged;
      break;
    case KeyResult::kFailed:
      ++failed;
      break;
    case KeyResult::kWouldRewrite:
      ++would_rewrite;
      break;
    case KeyResult::kRestored:
      ++restored;
      break;
    case KeyResult::kWouldRestore:
      ++would_restore;
      break;
  }
  if (outcome.backup == BackupState::kMade) ++backups_made;
  if (outcome.backup == BackupState::kExisted) ++backups_existed;
}

// A counter added to RunCounts needs a line here as well; the assertion on the name table does not
// notice one left out of this sum.
RunCounts& RunCounts::operator+=(const RunCounts& o) {
  handled += o.handled;
  rewritten += o.rewritten;
  unchanged += o.unchanged;
  failed += o.failed;
  would_rewrite += o.would_rewrite;
  restored += o.restored;
  would_restore += o.would_restore;
  backups_made += o.backups_made;
  backups_existed += o.backups_existed;
  return *this;
}

namespace {

// Nine entries times 8 bytes give the 72 the assertion below expects of RunCounts, so the struct
// can hold nothing but uint64_t counts.
constexpr std::array<CountName, 9> kCountNames = {{
    {"handled", &RunCounts::handled},
    {"rewritten", &RunCounts::rewritten},
    {"unchanged", &RunCounts::unchanged},
    {"failed", &RunCounts::failed},
    {"would_rewrite", &RunCounts::would_rewrite},
    {"restored", &RunCounts::restored},
    {"would_restore", &RunCounts::would_restore},
    {"backups_made", &RunCounts::backups_made},
    {"backups_existed", &RunCounts::backups_existed},
}};
// A count added to RunCounts needs its name here, or a checkpoint would lose it.
static_assert(sizeof(RunCounts) == kCountNames.size() * sizeof(uint64_t));

}  // namespace

std::span<const CountName> CountNames() { return kCountNames; }

std::string_view KeyResultName(KeyResult result) {
  switch (result) {
    case KeyResult::kRewritten:
      return "rewritten";
    case KeyResult::kUnchanged:
      return "unchanged";
    case KeyResult::kFailed:
      return "failed";
    case KeyResult::kWouldRewrite:
      return "would_rewrite";
    case KeyResult::kRestored:
      return "restored";
    case KeyResult::kWouldRestore:
      return "would_restore";
  }
  return "";
}

// A dry run reads as off here, unlike in BackupWords, which tells the two apart. ReportLine leaves
// the member out for kNotPart before asking.
std::string_view BackupStateName(BackupState state) {
  switch (state) {
    case BackupState::kMade:
      return "made";
    case BackupState::kExisted:
      return "existed";
    case BackupState::kOff:
      return "off";
    case BackupState::kFailed:
      return "failed";
    case BackupState::kInDryRun:
    case BackupState::kNotPart:
      return "off";
  }
  return "";
}

// Builds one JSON object whose backup, verified and error members are there only when they apply,
// so a reader must allow for their absence.
std::string ReportLine(const KeyOutcome& o) {
  std::string out = "{\"line\":" + std::to_string(o.line);
  // The JSON writer turns invalid UTF-8 into U+FFFD, which would lose the key.
  if (platform::IsValidUtf8(o.key)) {
    AppendMember(out, "key", o.key);
  } else {
    AppendMember(out, "key_base64", platform::Base64Encode(o.key));
  }
  AppendMember(out, "outcome", KeyResultName(o.outcome));
  AppendMember(out, "lines_changed", o.lines_changed);
  AppendMember(out, "bytes_before", o.bytes_before);
  AppendMember(out, "bytes_after", o.bytes_after);
  // A kind of work that makes no backups has nothing to say of them.
  if (o.backup != BackupState::kNotPart) AppendMember(out, "backup", BackupStateName(o.backup));
  // Without the clamp an attempts value of -1 would be written as 18446744073709551615.
  AppendMember(out, "attempts", static_cast<uint64_t>(o.attempts < 0 ? 0 : o.attempts));
  if (o.verified) out += ",\"verified\":true";
  if (o.outcome == KeyResult::kFailed) AppendMember(out, "error", o.error);
  out += '}';
  return out;
}

// With 3 lines changed, a backup made and attempts at 2, the quoted key is followed by "rewritten
// (3 lines changed), backup made, 2 attempts"; a single attempt is not mentioned.
std::string VerboseLine(const KeyOutcome& o) {
  std::string out = QuoteKey(o.key) + ": ";
  switch (o.outcome) {
    case KeyResult::kRewritten:
      out += "rewritten (" + Plural(o.lines_changed, "line", "lines") + " changed)";
      break;
    case KeyResult::kUnchanged:
      out += "unchanged";
      break;
    case KeyResult::kFailed:
      out += "failed";
      break;
    case KeyResult::kWouldRewrite:
      out += "would be rewritten (" + Plural(o.lines_changed, "line", "lines") + " to change)";
      break;
    case KeyResult::kRestored:
      out += "restored";
      break;
    case KeyResult::kWouldRestore:
      out += "would be restored";
      break;
  }
  if (o.verified) out += ", verified";
  // A dry run without a backup bucket has nothing to say of backups.
  if (!(o.dry_run && o.backup == BackupState::kOff) && o.backup != BackupState::kNotPart) {
    out += ", ";
    out += BackupWords(o.backup);
  }
  if (o.attempts > 1) out += ", " + std::to_string(o.attempts) + " attempts";
  return out;
}

namespace {

// The would-be and restore counts appear only above zero; the others are said even at 0, so a
// plain rewrite run keeps the same wording each time.
std::string CountsText(const RunCounts& c) {
  std::string out = Plural(c.handled, "key", "keys") + " handled, " + std::to_string(c.rewritten) +
                    " rewritten, ";
  if (c.would_rewrite > 0) out += std::to_string(c.would_rewrite) + " would be rewritten, ";
  if (c.restored > 0) out += std::to_string(c.restored) + " restored, ";
  if (c.would_restore > 0) out += std::to_string(c.would_restore) + " would be restored, ";
  out += std::to_string(c.unchanged) + " unchanged, " + std::to_string(c.failed) + " failed, " +
         Plural(c.backups_made, "backup", "backups") + " made, " +
         Plural(c.backups_existed, "backup", "backups") + " already there";
  return out;
}

// A zero or negative time gives "0.000 s, 0.0 keys/s" and no division by zero; 30 keys in 12
// seconds give "12.000 s, 2.5 keys/s".
std::string TimeText(uint64_t handled, double elapsed_seconds) {
  const double elapsed = elapsed_seconds > 0 ? elapsed_seconds : 0;
  const double rate = elapsed > 0 ? static_cast<double>(handled) / elapsed : 0;
  char figures[64];
  std::snprintf(figures, sizeof figures, "%.3f s, %.1f keys/s", elapsed, rate);
  return figures;
}

}  // namespace

std::string SummaryLine(const RunCounts& c, double elapsed_seconds) {
  return "summary: " + CountsText(c) + ", " + TimeText(c.handled, elapsed_seconds);
}

// The rate is taken from this run's keys, not the job's: with 100 keys in the job and 20 of them
// handled now in 10 seconds it is 2.0 keys/s.
std::string JobSummaryLine(const RunCounts& job, const RunCounts& this_run,
                           double elapsed_seconds) {
  return "summary: " + CountsText(job) + " over the whole job; this run: " + CountsText(this_run) +
         ", " + TimeText(this_run.handled, elapsed_seconds);
}

std::string DryRunLine(std::string_view key, uint64_t lines_changed) {
  return QuoteKey(key) + ": " + Plural(lines_changed, "line", "lines") + " would change";
}

// Gives two entries for each changed line, as owned strings, so they still hold after Download
// rewrites the body in place. The body must be passed before that rewrite.
std::vector<std::string> DryRunChangeLines(std::string_view body,
                                           const playlist::RewriteOptions& options) {
  std::vector<std::string> out;
  for (const playlist::RewrittenLine& line : playlist::RewrittenLines(body, options)) {
    out.push_back("  before " + QuoteKey(line.before));
    out.push_back("  after  " + QuoteKey(line.after));
  }
  return out;
}

std::string DryRunRestoreLine(std::string_view key) {
  return QuoteKey(key) + ": would be restored";
}

// Pairs with StripHostsInPlace as the overload with options does with RewriteHostsInPlace;
// Download picks both by the same IsDefault result, and a change to that choice must keep them
// together.
std::vector<std::string> DryRunChangeLines(std::string_view body) {
  std::vector<std::string> out;
  for (const playlist::ChangedLine& line : playlist::ChangedLines(body)) {
    out.push_back("  before " + QuoteKey(line.before));
    out.push_back("  after  " + QuoteKey(line.after));
  }
  return out;
}

}  // namespace run
