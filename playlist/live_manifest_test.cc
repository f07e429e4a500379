#include "playlist/live_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace playlist {
namespace {

TEST(IsLiveManifest, OnlyADynamicMpdIsLive) {
  const struct {
    std::string body;
    bool live;
  } cases[] = {
      {R"(<MPD type="dynamic"><Period/></MPD>)", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- live -->\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:"
       "2011\" profiles=\"x\" type='dynamic' minimumUpdatePeriod=\"PT2S\">",
       true},
      {R"(<mpd:MPD xmlns:mpd="urn:mpeg:dash:schema:mpd:2011" type="dynamic"/>)", true},
      // The library reads the value as XML means it.
      {R"(<MPD type="&#100;ynamic"/>)", true},
      {"<!DOCTYPE MPD>\n<MPD type=\"dynamic\"/>", true},
      // Static, or no type (static by default), or another attribute's value.
      {R"(<MPD type="static"><Period/></MPD>)", false},
      {R"(<MPD><Period type="dynamic"/></MPD>)", false},
      {R"(<MPD profiles="dynamic"/>)", false},
      {R"(<MPD type="Dynamic"/>)", false},
      {R"(<MPD xmlns:x="urn:x" x:type="dynamic"/>)", false},
      // Not a manifest, or one that cannot be read up to its first element.
      {"#EXTM3U\n#EXTINF:4,\n/1.ts\n", false},
      {R"(<Other type="dynamic"/>)", false},
      {"<!DOCTYPE MPD [<!ENTITY d \"dynamic\">]><MPD type=\"&d;\"/>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(IsLiveManifest(c.body), c.live);
  }
}

}  // namespace
}  // namespace playlist
