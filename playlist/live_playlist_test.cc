/*
 * Runs IsLivePlaylist over a table of bodies in which a row shows one rule or a near miss of it.
 * The function decides line by line, so the rows vary the order of tags, the line endings and what
 * surrounds a tag.
 */
#include "playlist/live_playlist.h"

#include <gtest/gtest.h>

#include <string_view>

namespace playlist {
namespace {

TEST(IsLivePlaylistTest, LiveIsAMediaPlaylistWithoutAnEndThatIsNotVod) {
  // An end tag or a VOD type settles the answer wherever it stands, even before the first #EXTINF,
  // while a body without #EXTINF is never live. Tags are compared exactly once trailing blanks and
  // CR are gone: "#EXT-X-ENDLIST \t" ends a playlist, but "#EXT-X-ENDLIST-NOT", an indented end
  // and the lower-case type "vod" do not.
  const struct {
    std::string_view name;
    std::string_view body;
    bool live;
  } cases[] = {
      {"media without an end", "#EXTM3U\n#EXTINF:4.0,\na.ts\n#EXTINF:4.0,\nb.ts\n", true},
      {"media with its end", "#EXTM3U\n#EXTINF:4.0,\na.ts\n#EXT-X-ENDLIST\n", false},
      {"an end in the middle still ends it", "#EXTM3U\n#EXT-X-ENDLIST\n#EXTINF:4.0,\na.ts\n",
       false},
      {"an event playlist is live", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:4,\na.ts\n",
       true},
      {"a VOD playlist without its end", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4,\na.ts\n",
       false},
      {"a VOD type after the segments", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-PLAYLIST-TYPE:VOD",
       false},
      {"another type is not VOD", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:vod\n#EXTINF:4,\na.ts\n", true},
      {"CR LF lines", "#EXTM3U\r\n#EXTINF:4.0,\r\na.ts\r\n#EXT-X-ENDLIST\r\n", false},
      {"CR LF lines, live", "#EXTM3U\r\n#EXTINF:4.0,\r\na.ts\r\n", true},
      {"an end with trailing blanks", "#EXTINF:4,\na.ts\n#EXT-X-ENDLIST \t\n", false},
      {"VOD with a CR", "#EXT-X-PLAYLIST-TYPE:VOD\r\n#EXTINF:4,\r\na.ts\r\n", false},
      {"the last line without LF", "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST", false},
      {"a master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", false},
      {"an empty body", "", false},
      {"an indented tag is no tag", "#EXTM3U\n #EXTINF:4,\na.ts\n", false},
      {"an indented end is no end", "#EXTM3U\n#EXTINF:4,\na.ts\n #EXT-X-ENDLIST\n", true},
      {"an end that goes on is another tag", "#EXTINF:4,\na.ts\n#EXT-X-ENDLIST-NOT\n", true},
      {"a segment named like a tag", "#EXTM3U\n#EXTINF:4,\nEXT-X-ENDLIST\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsLivePlaylist(c.body), c.live);
  }
}

}  // namespace
}  // namespace playlist
