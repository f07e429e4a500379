/*
 * Counts absolute addresses by origin, first within one playlist and then across many keys, with
 * the same bound on names at both levels. OriginTally::Add fills a map and Sorted turns it into a
 * list; AddOrigins folds such lists into a batch::Tally, and TalliedOrigins reads them back. The
 * name prefixes are what joins the writing side to the reading side, so both must keep using the
 * same ones.
 */
#include "work/origin_tally.h"

#include <algorithm>

#include "playlist/absolute_addresses.h"

namespace work {

namespace {

constexpr std::string_view kLinesPrefix = "origin_lines:";
constexpr std::string_view kKeysPrefix = "origin_keys:";
// How many origins a tally holds by name, so that the bound is known without
// a walk over every name.
constexpr std::string_view kKept = "origins_kept";

std::string Named(std::string_view prefix, std::string_view origin) {
  std::string name(prefix);
  name += origin;
  return name;
}

// Ties fall back to the name, so the order does not depend on how a hash map happens to iterate.
bool MostFirst(uint64_t a_count, std::string_view a, uint64_t b_count, std::string_view b) {
  if (a_count != b_count) return a_count > b_count;
  return a < b;
}

}  // namespace

void OriginTally::Add(std::string_view address) {
  ++addresses_;
  playlist::AddressOrigin(address, origin_);
  // Checked before the lookup, so an origin of 301 bytes never takes one of the map's places.
  if (origin_.size() > kMaxOriginSize) {
    ++others_;
    return;
  }
  // A known origin is counted even when the map is full; only a new name is turned away.
  if (auto it = counts_.find(origin_); it != counts_.end()) {
    ++it->second;
  } else if (counts_.size() < kMaxOrigins) {
    counts_.emplace(origin_, 1);
  } else {
    ++others_;
  }
}

std::vector<OriginCount> OriginTally::Sorted() const {
  std::vector<OriginCount> sorted(counts_.begin(), counts_.end());
  std::sort(sorted.begin(), sorted.end(), [](const OriginCount& a, const OriginCount& b) {
    return MostFirst(a.second, a.first, b.second, b.first);
  });
  if (others_ > 0) sorted.emplace_back(kOtherOrigins, others_);
  return sorted;
}

void AddOrigins(batch::Tally& tally, std::span<const OriginCount> origins) {
  // Gathers the list's own others entry and the names turned away below, so that 4 + 3 + 2 lines
  // go in as 9 lines but one key.
  uint64_t others = 0;
  for (const auto& [origin, lines] : origins) {
    const std::string keys_name = Named(kKeysPrefix, origin);
    // A key count of zero marks an origin as new, because keeping one by name adds 1 to it below.
    if (origin != kOtherOrigins && tally[keys_name] == 0) {
      if (tally[kKept] >= kMaxOrigins) {
        others += lines;
        continue;
      }
      tally.Add(kKept, 1);
    }
    if (origin == kOtherOrigins) {
      others += lines;
      continue;
    }
    tally.Add(Named(kLinesPrefix, origin), lines);
    tally.Add(keys_name, 1);
  }
  if (others > 0) {
    tally.Add(Named(kLinesPrefix, kOtherOrigins), others);
    tally.Add(Named(kKeysPrefix, kOtherOrigins), 1);
  }
}

std::vector<TalliedOrigin> TalliedOrigins(const batch::Tally& tally) {
  std::vector<TalliedOrigin> origins;
  // Held apart from the sort, which would otherwise place it by its count.
  std::optional<TalliedOrigin> others;
  for (const auto& [name, lines] : tally.counts()) {
    if (!name.starts_with(kLinesPrefix)) continue;
    TalliedOrigin origin{name.substr(kLinesPrefix.size()), lines, 0};
    origin.keys = tally[Named(kKeysPrefix, origin.origin)];
    if (origin.origin == kOtherOrigins) {
      others = std::move(origin);
    } else {
      origins.push_back(std::move(origin));
    }
  }
  std::sort(origins.begin(), origins.end(), [](const TalliedOrigin& a, const TalliedOrigin& b) {
    return MostFirst(a.lines, a.origin, b.lines, b.origin);
  });
  if (others) origins.push_back(std::move(*others));
  return origins;
}

}  // namespace work
