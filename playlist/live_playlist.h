#pragma once

#include <string_view>

namespace playlist {

// Whether `body` is a live playlist, one its server still adds segments to: a
// media playlist (a line begins with "#EXTINF") without an "#EXT-X-ENDLIST"
// line, whose "#EXT-X-PLAYLIST-TYPE" is not VOD. A master playlist, a VOD
// one and anything that is no playlist are not live. Lines end in LF or CR
// LF; a tag stands at the start of its line.
bool IsLivePlaylist(std::string_view body);

}  // namespace playlist
