#include "playlist/live_playlist.h"

#include <gtest/gtest.h>

#include <string>

namespace playlist {
namespace {

TEST(IsLivePlaylist, OnlyAnOpenMediaPlaylistIsLive) {
  const struct {
    std::string body;
    bool live;
  } cases[] = {
      // A sliding window that its packager keeps adding to.
      {"#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:4.0,\nhttp://cdn1/"
       "7.ts\n",
       true},
      {"#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:4,\n/1.ts\n", true},
      {"#EXTM3U\r\n#EXTINF:4,\r\nhttp://cdn1/1.ts\r\n", true},
      {"#EXTINF:4,", true},
      // Ended, or declared VOD: nothing will be added.
      {"#EXTM3U\n#EXTINF:4,\nhttp://cdn1/1.ts\n#EXT-X-ENDLIST\n", false},
      {"#EXTM3U\n#EXTINF:4,\nhttp://cdn1/1.ts\n#EXT-X-ENDLIST", false},
      {"#EXTM3U\r\n#EXTINF:4,\r\n/1.ts\r\n#EXT-X-ENDLIST\r\n", false},
      {"#EXTM3U\n#EXTINF:4,\n/1.ts\n#EXT-X-ENDLIST \n", false},
      {"#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4,\n/1.ts\n", false},
      {"#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:4,\n/1.ts\n#EXT-X-ENDLIST\n", false},
      {"#EXT-X-ENDLIST\n#EXTINF:4,\n/1.ts\n", false},
      // No segments: a master playlist, or no playlist at all.
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1280000\nhttp://cdn1/low.m3u8\n", false},
      {"", false},
      {"http://cdn1/1.ts\n", false},
      // Tags count only whole and at the start of their line.
      {"#EXTM3U\n #EXTINF:4,\n/1.ts\n", false},
      {"#EXTM3U\n#EXTINFO:4,\n/1.ts\n", false},
      {"#EXTM3U\n#EXTINF:4,\n/1.ts\n #EXT-X-ENDLIST\n", true},
      {"#EXTM3U\n#EXTINF:4,\n/1.ts\n#EXT-X-ENDLISTS\n", true},
      {"#EXTM3U\n#EXTINF:4,\n/1.ts\n#EXT-X-PLAYLIST-TYPE:vod\n", true},
      {"#EXTM3U\n#EXTINF:4,\n/1.ts?x=#EXT-X-ENDLIST\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(IsLivePlaylist(c.body), c.live);
  }
}

}  // namespace
}  // namespace playlist
