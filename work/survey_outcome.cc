/*
 * Turns what a survey found under one key into the outcome that the batch code counts and reports,
 * and turns a whole job's tally into its closing lines. A key that was read goes through
 * SurveyedOutcome, which builds the verbose line, the report members and the per-origin figures
 * from the same facts; a key that failed goes through SurveyFailedOutcome. SurveyEndLines later
 * looks counts up under the names those two put in, so both ends have to use the same constants.
 */
#include "work/survey_outcome.h"

#include "platform/json_writer.h"
#include "platform/quoted_key.h"
#include "work/plural.h"
#include "work/report_members.h"

namespace work {

namespace {

constexpr std::string_view kWithAddresses = "with_addresses";
constexpr std::string_view kLive = "live";
constexpr std::string_view kUnreadManifests = "unread_manifests";

using Said = batch::CountName::Said;

// Each row gives the name a count is kept under, then its singular and plural wording, which
// differ only for the manifests.
constexpr batch::CountName kCounts[] = {
    {kSurveyed, "surveyed", "surveyed", Said::kAlways, Said::kAlways},
    {batch::kFailed, "failed", "failed", Said::kAlways, Said::kAlways},
    {kWithAddresses, "with absolute addresses", "with absolute addresses", Said::kAlways,
     Said::kNever},
    {kLive, "live", "live", Said::kAlways, Said::kNever},
    {kUnreadManifests, "DASH manifest read by its lines only",
     "DASH manifests read by their lines only", Said::kWhenCounted, Said::kNever},
};

}  // namespace

std::span<const batch::CountName> SurveyCounts() { return kCounts; }

batch::KeyOutcome SurveyedOutcome(std::string_view key, SurveyFacts facts, int attempts) {
  batch::KeyOutcome outcome;
  outcome.name = kSurveyed;
  outcome.attempts = attempts;
  // One key can add to several counts besides its name: a live playlist with 3 addresses counts as
  // surveyed, with_addresses and live.
  if (facts.addresses > 0) outcome.also_counted.push_back(kWithAddresses);
  if (facts.live) outcome.also_counted.push_back(kLive);
  if (facts.unread_manifest) outcome.also_counted.push_back(kUnreadManifests);
  outcome.verbose_line = SurveyVerboseLine(key, facts);
  outcome.report_members = SurveyReportMembers(facts);
  // Moved only now, because the verbose line and the report members above still read the origins
  // from facts.
  outcome.figures = std::move(facts.origins);
  return outcome;
}

batch::KeyOutcome SurveyFailedOutcome(const std::string& error, int attempts) {
  batch::KeyOutcome outcome;
  outcome.name = batch::kFailed;
  outcome.attempts = attempts;
  outcome.error = error;
  AppendMember(outcome.report_members, "error", error);
  return outcome;
}

std::string SurveyVerboseLine(std::string_view key, const SurveyFacts& facts) {
  std::string out = platform::QuoteKey(key) + ": ";
  if (facts.addresses == 0) {
    // A manifest's "no absolute address" would be a guess: it was not read.
    out += facts.unread_manifest ? "a DASH manifest; read it with --dash" : "no absolute address";
  } else {
    // The total is taken from facts.addresses and not summed from the origins, so the caller has
    // to keep the two in agreement.
    out += Plural(facts.addresses, "absolute address", "absolute addresses") + " (";
    for (size_t i = 0; i < facts.origins.size(); ++i) {
      if (i > 0) out += ", ";
      out += facts.origins[i].first + " " + std::to_string(facts.origins[i].second);
    }
    out += ")";
    if (facts.unread_manifest) out += ", a DASH manifest; read it with --dash";
  }
  if (facts.live) out += ", live";
  return out;
}

std::string SurveyReportMembers(const SurveyFacts& facts) {
  // Starts with a comma because the text continues a report line that already has members; it is
  // not a JSON object by itself.
  std::string out = ",\"origins\":{";
  for (size_t i = 0; i < facts.origins.size(); ++i) {
    if (i > 0) out += ',';
    platform::json::AppendString(out, facts.origins[i].first);
    out += ':';
    out += std::to_string(facts.origins[i].second);
  }
  out += "},\"live\":";
  out += facts.live ? "true" : "false";
  // Written only when true, so a report line without this member means false.
  if (facts.unread_manifest) out += ",\"dash_manifest_unread\":true";
  return out;
}

std::vector<std::string> SurveyEndLines(const batch::Tally& job, bool dash) {
  std::vector<std::string> lines;
  for (const TalliedOrigin& origin : TalliedOrigins(job)) {
    // A manifest's addresses are not lines; a playlist's lines are addresses too.
    const std::string counted =
        dash ? Plural(origin.lines, "address", "addresses") : Plural(origin.lines, "line", "lines");
    lines.push_back(origin.origin + " " + counted + " in " + Plural(origin.keys, "key", "keys"));
  }
  // Keys that failed are among those handled: 4 surveyed and 1 failed give "5 keys read" and "1
  // failed".
  std::string last = "survey: " + Plural(job.handled(), "key read", "keys read") + ", " +
                     std::to_string(job[kWithAddresses]) + " with absolute addresses, " +
                     std::to_string(job[kLive]) + " live, " + std::to_string(job[batch::kFailed]) +
                     " failed";
  if (const uint64_t unread = job[kUnreadManifests]; unread > 0) {
    last += "; " + Plural(unread, "DASH manifest", "DASH manifests") + ", read " +
            (unread == 1 ? "it" : "them") + " with --dash";
  }
  lines.push_back(std::move(last));
  return lines;
}

}  // namespace work
