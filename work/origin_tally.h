#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/tally.h"

namespace work {

// However many origins a bucket's playlists name, at most this many are
// kept by name, in a key's tally as in a job's; the addresses of the others
// are counted together under kOtherOrigins.
inline constexpr size_t kMaxOrigins = 10000;
inline constexpr std::string_view kOtherOrigins = "(other origins)";
// An origin longer than any host name could make (a line of garbage) is one
// of the others too, so that what is kept stays small.
inline constexpr size_t kMaxOriginSize = 300;

// An origin and how many absolute addresses name it.
using OriginCount = std::pair<std::string, uint64_t>;

// The absolute addresses of one playlist, counted by origin (see
// playlist::AddressOrigin), whichever reader found them.
class OriginTally {
 public:
  // Counts `address`, which begins with a scheme and "://", under its origin.
  void Add(std::string_view address);

  uint64_t addresses() const { return addresses_; }
  // Each origin with its count, most first, then by origin; kOtherOrigins,
  // when it counted any, last.
  std::vector<OriginCount> Sorted() const;

 private:
  std::unordered_map<std::string, uint64_t> counts_;
  uint64_t others_ = 0;
  uint64_t addresses_ = 0;
  std::string origin_;  // the last address's, kept to spare an allocation per address
};

// A key's origins (as OriginTally::Sorted gives them) added to `tally`, the
// figures of a run or a job: "origin_lines:<origin>" counts the addresses,
// "origin_keys:<origin>" the keys. An origin the tally does not hold yet is
// one of the others once it holds kMaxOrigins; the keys of the others count
// each key once.
void AddOrigins(batch::Tally& tally, std::span<const OriginCount> origins);

// What AddOrigins counted of one origin.
struct TalliedOrigin {
  std::string origin;
  uint64_t lines = 0;
  uint64_t keys = 0;
  bool operator==(const TalliedOrigin&) const = default;
};

// The origins of `tally`, most lines first, then by origin; kOtherOrigins last.
std::vector<TalliedOrigin> TalliedOrigins(const batch::Tally& tally);

}  // namespace work
