/*
 * Builds the text a run reports: one JSON object for a key, and the closing summary with or
 * without the totals of a whole job. Both summaries take their counts from CountsText and their
 * timing from TimeText, so the two forms stay alike.
 */
#include "batch/run_report.h"

#include <cstdio>

#include "platform/crypto.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"

namespace batch {

namespace {

std::string TimeText(uint64_t handled, double elapsed_seconds) {
  // A zero, negative or NaN time becomes 0, and the rate is then 0 as well instead of a division
  // by zero.
  const double elapsed = elapsed_seconds > 0 ? elapsed_seconds : 0;
  const double rate = elapsed > 0 ? static_cast<double>(handled) / elapsed : 0;
  char figures[64];
  std::snprintf(figures, sizeof figures, "%.3f s, %.1f keys/s", elapsed, rate);
  return figures;
}

}  // namespace

std::string ReportLine(const KeyRecord& record) {
  std::string out = "{\"line\":" + std::to_string(record.line);
  // The JSON writer turns invalid UTF-8 into U+FFFD, which would lose the key.
  if (platform::IsValidUtf8(record.key)) {
    out += ",\"key\":";
    platform::json::AppendString(out, record.key);
  } else {
    out += ",\"key_base64\":";
    platform::json::AppendString(out, platform::Base64Encode(record.key));
  }
  out += ",\"outcome\":";
  platform::json::AppendString(out, record.outcome.name);
  // Appended raw, so a non-empty value must start with its own comma and already be valid JSON
  // members.
  out += record.outcome.report_members;
  out += '}';
  return out;
}

std::string SummaryLine(const Tally& counts, std::span<const CountName> names,
                        double elapsed_seconds) {
  return "summary: " + CountsText(counts, names) + ", " +
         TimeText(counts.handled(), elapsed_seconds);
}

std::string JobSummaryLine(const Tally& job, const Tally& this_run,
                           std::span<const CountName> names, double elapsed_seconds) {
  return "summary: " + CountsText(job, names) +
         " over the whole job; this run: " + CountsText(this_run, names) + ", " +
         TimeText(this_run.handled(), elapsed_seconds);
}

}  // namespace batch
