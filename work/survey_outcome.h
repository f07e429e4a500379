#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/kind_of_work.h"
#include "batch/tally.h"
#include "work/origin_tally.h"

namespace work {

// The outcome of a key the survey read, as the report and the checkpoint name it.
inline constexpr std::string_view kSurveyed = "surveyed";

// The counts of a survey, in the order its summary says them.
std::span<const batch::CountName> SurveyCounts();

// What the survey found in one playlist.
struct SurveyFacts {
  std::vector<OriginCount> origins;  // as OriginTally::Sorted gives them
  uint64_t addresses = 0;            // absolute addresses, all origins together
  bool live = false;
  // A DASH manifest read by its lines only, since the survey was not asked to
  // read manifests by their addresses: what it holds is mostly not counted.
  bool unread_manifest = false;
};

// The outcome of a key the survey read: its lines, its report members, its
// counts and its origins, as figures for SurveyWork::AddFigures.
batch::KeyOutcome SurveyedOutcome(std::string_view key, SurveyFacts facts, int attempts);
// The outcome of a key the survey could not read, failing with `error`.
batch::KeyOutcome SurveyFailedOutcome(const std::string& error, int attempts);

// With --verbose: "\"k\": 60 absolute addresses (http://cdn1:8080 58,
// https://keys.example.com 2)", or "\"k\": no absolute address", then
// ", live" for a live playlist. A manifest read by its lines only says so:
// "\"k\": a DASH manifest; read it with --dash", after its addresses when its
// lines held any.
std::string SurveyVerboseLine(std::string_view key, const SurveyFacts& facts);

// The members of a surveyed key's report line after its outcome:
// ,"origins":{"http://cdn1:8080":58,...},"live":false.
std::string SurveyReportMembers(const SurveyFacts& facts);

// What the survey says at the end, from the whole job's tally: a line per
// origin, most lines first, "<origin> <lines> lines in <keys> keys", then
// "survey: <K> keys read, <A> with absolute addresses, <L> live, <F> failed",
// and "; <M> DASH manifests, read them with --dash" when it read any by their
// lines only. A survey that read manifests by their addresses (`dash`) counts
// "addresses", not lines.
std::vector<std::string> SurveyEndLines(const batch::Tally& job, bool dash = false);

}  // namespace work
