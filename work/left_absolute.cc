/*
 * Counts the addresses a key's rewrite leaves absolute and words the total for a job. LeftByLines
 * and LiveAddresses measure one body by trying the rewrite and counting what would change, without
 * keeping the result. LeftFigures turns a key's counts into named figures, and LeftAbsoluteLine
 * reads the same names back from a job's tally, so the names must agree on both sides.
 */
#include "work/left_absolute.h"

#include "playlist/dash_manifest.h"
#include "playlist/relative_manifest.h"
#include "playlist/rewrite_with_options.h"
#include "work/plural.h"

namespace work {

namespace {

// The figures' names, in the tally and the checkpoint.
constexpr std::string_view kTagAddresses = "left_tag_addresses";
// Raised by 1 for a key, so that its sum over a job is a number of manifests, while the address
// figures add up addresses.
constexpr std::string_view kManifests = "left_manifests";
constexpr std::string_view kManifestAddresses = "left_manifest_addresses";
constexpr std::string_view kLiveKeys = "left_live_keys";
constexpr std::string_view kLiveAddresses = "left_live_addresses";

// The addresses of the manifest `body` that a rewrite with --dash would change.
uint64_t ManifestAddresses(std::string_view body, const playlist::RewriteOptions& options,
                           std::string_view address) {
  // Only the relative rewrite depends on where the manifest itself lies; the line rule does
  // without the address.
  const playlist::AddressRewrite rewrite = options.relative
                                               ? playlist::RelativeManifestRewrite(options, address)
                                               : playlist::LineRuleRewrite(options);
  uint64_t changed = 0;
  std::string rewritten;
  const auto visited =
      playlist::VisitManifestAddresses(body, [&](const playlist::ManifestAddress& found) {
        // One buffer serves all the addresses, so what the last one left is dropped first.
        rewritten.clear();
        if (rewrite(found, rewritten)) ++changed;
      });
  // A manifest that cannot be read would fail its key under --dash: none of
  // its addresses can be told.
  return visited ? changed : 0;
}

}  // namespace

LeftAbsolute LeftByLines(std::string_view body, const playlist::RewriteOptions& options,
                         std::string_view address) {
  LeftAbsolute left;
  // A manifest is counted as a manifest alone: its tag_addresses stay 0 whatever the options say.
  if (playlist::IsDashManifest(body)) {
    left.manifest = true;
    left.manifest_addresses = ManifestAddresses(body, options, address);
  } else if (!options.tags) {
    // A copy with tags switched on, as the options given have them off and would not reach these
    // URIs. Only in_tags is taken, since the addresses at line starts are not left over.
    playlist::RewriteOptions with_tags = options;
    with_tags.tags = true;
    left.tag_addresses = playlist::CountChangedAddresses(body, with_tags).in_tags;
  }
  return left;
}

uint64_t LiveAddresses(std::string_view body, const playlist::RewriteOptions& options, bool dash,
                       std::string_view address) {
  // Without dash a manifest falls through and is counted by its lines, as the rewrite would then
  // have treated it.
  if (dash && playlist::IsDashManifest(body)) return ManifestAddresses(body, options, address);
  const playlist::ChangedAddresses changed = playlist::CountChangedAddresses(body, options);
  return changed.in_lines + changed.in_tags;
}

std::vector<std::pair<std::string, uint64_t>> LeftFigures(const LeftAbsolute& left) {
  std::vector<std::pair<std::string, uint64_t>> figures;
  if (left.tag_addresses > 0) figures.emplace_back(kTagAddresses, left.tag_addresses);
  // A key counts only for what it left: a manifest or a live key whose
  // addresses all stay as they are is no part of the line.
  if (left.manifest && left.manifest_addresses > 0) {
    figures.emplace_back(kManifests, 1);
    figures.emplace_back(kManifestAddresses, left.manifest_addresses);
  }
  if (left.live && left.live_addresses > 0) {
    figures.emplace_back(kLiveKeys, 1);
    figures.emplace_back(kLiveAddresses, left.live_addresses);
  }
  return figures;
}

std::optional<std::string> LeftAbsoluteLine(const batch::Tally& job) {
  std::vector<std::string> parts;
  if (const uint64_t n = job[kTagAddresses]; n > 0) {
    parts.push_back(Plural(n, "tag URI", "tag URIs") + " (--tags rewrites " +
                    (n == 1 ? "it" : "them") + ")");
  }
  if (const uint64_t n = job[kManifestAddresses]; n > 0) {
    parts.push_back(Plural(n, "address", "addresses") + " in " +
                    Plural(job[kManifests], "DASH manifest", "DASH manifests") +
                    " (--dash rewrites " + (n == 1 ? "it" : "them") + ")");
  }
  if (const uint64_t n = job[kLiveAddresses]; n > 0) {
    parts.push_back(Plural(n, "address", "addresses") + " in " +
                    Plural(job[kLiveKeys], "skipped live key", "skipped live keys") +
                    " (--skip-live left " + (n == 1 ? "it" : "them") + ")");
  }
  if (parts.empty()) return std::nullopt;
  std::string line = "left absolute: ";
  // The separator goes before each part but the first: 1 tag URI and 2 addresses in 1 manifest
  // give "left absolute: 1 tag URI (--tags rewrites it), 2 addresses in 1 DASH manifest (--dash
  // rewrites them)".
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += ", ";
    line += parts[i];
  }
  return line;
}

}  // namespace work
