#include "playlist/live_playlist.h"

namespace playlist {

namespace {

// `line` without the blanks and CR that may end it.
std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

bool IsLivePlaylist(std::string_view body) {
  constexpr std::string_view kType = "#EXT-X-PLAYLIST-TYPE:";
  bool media = false;
  while (!body.empty()) {
    const size_t lf = body.find('\n');
    const std::string_view line = Trimmed(body.substr(0, lf));
    body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
    if (!line.starts_with("#EXT")) continue;
    if (line.starts_with("#EXTINF")) {
      media = true;
    } else if (line == "#EXT-X-ENDLIST") {
      return false;
    } else if (line.starts_with(kType) && line.substr(kType.size()) == "VOD") {
      // A VOD playlist never changes, whether or not its end is written yet.
      return false;
    }
  }
  return media;
}

}  // namespace playlist
