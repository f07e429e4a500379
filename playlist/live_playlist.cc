#include "playlist/live_playlist.h"

namespace playlist {

namespace {

// Whether `line` is the tag `name`, alone or followed by ":" and a value.
bool IsTag(std::string_view line, std::string_view name) {
  return line.starts_with(name) && (line.size() == name.size() || line[name.size()] == ':');
}

}  // namespace

bool IsLivePlaylist(std::string_view body) {
  bool media = false;
  while (!body.empty()) {
    const size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
    // Only tags matter, and most lines are addresses.
    if (!line.starts_with("#EXT")) continue;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line == "#EXT-X-ENDLIST" || line == "#EXT-X-PLAYLIST-TYPE:VOD") return false;
    if (IsTag(line, "#EXTINF")) media = true;
  }
  return media;
}

}  // namespace playlist
