#pragma once

#include <string_view>

namespace playlist {

// Whether `body` is a live playlist, one its packager still appends to: a
// media playlist (a line begins with the tag "#EXTINF") that has no
// "#EXT-X-ENDLIST" line and whose "#EXT-X-PLAYLIST-TYPE" is not "VOD" (an
// "EVENT" playlist without its end is live too). Lines end at LF, a CR
// before it and blanks after a tag left out; a tag counts only at the start
// of its line. A master playlist, which lists other playlists and no
// segments, is never live.
bool IsLivePlaylist(std::string_view body);

}  // namespace playlist
