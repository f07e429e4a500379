#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/tally.h"
#include "playlist/rewrite_options.h"

namespace work {

// What the rewrite of one key left absolute that an option not given would
// have reached, so that a run can say what still names the old hosts.
struct LeftAbsolute {
  // Tag URIs that --tags would rewrite.
  uint64_t tag_addresses = 0;
  // A DASH manifest rewritten by its lines, and its addresses that --dash
  // would rewrite.
  bool manifest = false;
  uint64_t manifest_addresses = 0;
  // A live key that --skip-live left, and the addresses the rewrite would
  // have changed in it.
  bool live = false;
  uint64_t live_addresses = 0;
};

// What the rewrite of `body` by its lines under `options` leaves that --tags
// or --dash would reach: the tag URIs a rewrite with tags would change, or,
// for a DASH manifest, the addresses a rewrite with --dash would change
// (`address` is the manifest's own, for --relative).
LeftAbsolute LeftByLines(std::string_view body, const playlist::RewriteOptions& options,
                         std::string_view address);

// The addresses the rewrite would change in a live `body` it leaves: a
// manifest's with `dash`, else those at line starts and, with options.tags,
// in tag URIs.
uint64_t LiveAddresses(std::string_view body, const playlist::RewriteOptions& options, bool dash,
                       std::string_view address);

// The key's figures for the run's and the job's tallies (and so for the
// checkpoint): only those that are not 0.
std::vector<std::pair<std::string, uint64_t>> LeftFigures(const LeftAbsolute& left);

// The line that says, from a job's figures, what the job left absolute and
// which option reaches it: "left absolute: 3 tag URIs (--tags rewrites them),
// 40 addresses in 2 DASH manifests (--dash rewrites them), 7 addresses in 1
// skipped live key (--skip-live left them)"; nullopt when it left nothing.
std::optional<std::string> LeftAbsoluteLine(const batch::Tally& job);

}  // namespace work
