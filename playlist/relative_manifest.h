#pragma once

#include <string_view>

#include "playlist/dash_manifest.h"
#include "playlist/rewrite_options.h"

namespace playlist {

// The rewrite of a DASH manifest's addresses under --relative, for the
// manifest at `manifest_address` (its own absolute address; `options` must
// outlive the rewrite).
//
// A player resolves an address against the nearest BaseURL around it (the
// first of an element's BaseURLs, as players choose), itself resolved the
// same way, and the outermost against the manifest's own address. Each
// address that the options would rewrite becomes the reference that leads
// from that base's directory to its path, query and fragment, so that it
// still resolves to the same path: a BaseURL's reference leads from its
// parent's base, and what lies under it from its own path, which the rewrite
// keeps.
//
// A base that stays on another host (an absolute BaseURL the options leave
// alone, a "//host/" one, or one of either's descendants) cannot lead to an
// address on a rewritten host: such an address is left as it is, as is every
// relative address.
//
// `$Number$`-style templates are path text like any other.
AddressRewrite RelativeManifestRewrite(const RewriteOptions& options,
                                       std::string_view manifest_address);

// Whether a segment address of the manifest (a SegmentBase's, SegmentList's
// or SegmentTemplate's, or of their children) stands at a level (Period,
// AdaptationSet) below which a level of its own has a BaseURL: a player then
// resolves the inherited address against that deeper BaseURL, one per
// Representation, which the walk cannot follow, so a reference made relative
// to the level's own base could lead elsewhere. False for a manifest that is
// not well-formed (its rewrite fails first).
bool InheritsSegmentsAcrossBases(std::string_view manifest);

}  // namespace playlist
