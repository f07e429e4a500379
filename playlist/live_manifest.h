#pragma once

#include <string_view>

namespace playlist {

// Whether `body` is a live DASH manifest, one its packager still updates: a
// DASH manifest (IsDashManifest) whose MPD element says type="dynamic". Only
// the start of the body up to that element is read; a body that cannot be
// read that far is not found live (a rewrite by its addresses fails it).
bool IsLiveManifest(std::string_view body);

}  // namespace playlist
