#include "playlist/relative_path.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/reference_resolver.h"

namespace playlist {
namespace {

using testing_support::Named;
using testing_support::Resolve;

TEST(RelativeReference, LeadsFromThePlaylistToTheSameAddress) {
  const struct {
    std::string document;  // the playlist's own path
    std::string target;
    std::string want;
  } cases[] = {
      // Equal, deeper, shallower and sibling directories.
      {"/vod/a/index.m3u8", "/vod/a/1.ts", "1.ts"},
      {"/vod/a/index.m3u8", "/vod/a/seg/1.ts", "seg/1.ts"},
      {"/vod/a/index.m3u8", "/vod/b/1.ts", "../b/1.ts"},
      {"/vod/a/index.m3u8", "/top.ts", "../../top.ts"},
      {"/vod/a/index.m3u8", "/other/x/y/1.ts", "../../other/x/y/1.ts"},
      {"/a/b/c/d/i.m3u8", "/a/x/y.ts", "../../../x/y.ts"},
      {"/k.m3u8", "/seg/1.ts", "seg/1.ts"},
      {"/vod/a/index.m3u8", "/vod/a/index.m3u8", "index.m3u8"},
      // A shared beginning that ends inside a segment is no shared directory.
      {"/vod/a/index.m3u8", "/vod/ab/1.ts", "../ab/1.ts"},
      {"/vod/a/index.m3u8", "/vod/a", "../a"},
      // Trailing slashes: the directory itself is never the empty reference.
      {"/vod/a/index.m3u8", "/vod/a/", "./"},
      {"/vod/a/index.m3u8", "/vod/", "../"},
      {"/vod/a/index.m3u8", "/", "../../"},
      {"/k.m3u8", "/", "./"},
      // An address whose path is empty ("http://h", "http://h?x") means "/".
      {"/vod/a/index.m3u8", "", "../../"},
      {"/k.m3u8", "", "./"},
      {"/vod/a/index.m3u8", "?x=1", "../../?x=1"},
      // Queries and fragments are kept, a "/" in them no directory.
      {"/vod/a/index.m3u8", "/vod/a/1.ts?token=a/b/c", "1.ts?token=a/b/c"},
      {"/vod/a/index.m3u8", "/vod/a/1.ts#t=10", "1.ts#t=10"},
      {"/vod/a/index.m3u8", "/vod/b/1.ts?x=1#t/2", "../b/1.ts?x=1#t/2"},
      {"/vod/a/index.m3u8", "/vod/a/?x", "./?x"},
      {"/vod/a/index.m3u8", "/vod/a/#f", "./#f"},
      {"/vod/a/index.m3u8", "/vod/a/index.m3u8#f", "index.m3u8#f"},
      // Encoded keys compare as written, never decoded.
      {"/a%20b/k.m3u8", "/a%20b/seg.ts", "seg.ts"},
      {"/a%20b/k.m3u8", "/a b/seg.ts", "../a b/seg.ts"},
      {"/a%20b/k.m3u8", "/a%2Fb/seg.ts", "../a%2Fb/seg.ts"},
      // A first segment with ":" would read as a scheme; one that is empty,
      // as an absolute path or an authority.
      {"/vod/a/index.m3u8", "/vod/a/x:y.ts", "./x:y.ts"},
      {"/vod/a/index.m3u8", "/vod/a/x:y/1.ts", "./x:y/1.ts"},
      {"/vod/a/index.m3u8", "/vod/x:y/1.ts", "../x:y/1.ts"},
      {"/vod/a/index.m3u8", "/vod/a/1.ts?x=a:b", "1.ts?x=a:b"},
      {"/vod/a/index.m3u8", "/vod/a//1.ts", ".//1.ts"},
      {"/vod/a/index.m3u8", "/vod/a///1.ts", ".///1.ts"},
      {"/vod/a/index.m3u8", "/vod//1.ts", "..//1.ts"},
      {"/vod//index.m3u8", "/vod/1.ts", "../1.ts"},
      // Dot segments in the address go where resolving them goes.
      {"/vod/a/index.m3u8", "/vod/./a/../b/1.ts", "../b/1.ts"},
      {"/vod/a/index.m3u8", "/vod/a/.", "./"},
      {"/vod/a/index.m3u8", "/vod/a/..", "../"},
      {"/vod/a/index.m3u8", "/../../x.ts", "../../x.ts"},
      {"/vod/a/index.m3u8", "/vod/a/.../1.ts", ".../1.ts"},
      // And in the playlist's own path.
      {"/vod/x/../a/index.m3u8", "/vod/a/1.ts", "1.ts"},
      {"/vod/a/..", "/vod/a/1.ts", "1.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " -> " + c.target);
    const std::string base = c.document.substr(0, c.document.rfind('/') + 1);
    const std::string got = RelativeReference(base, c.target);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(Resolve(c.document, got), Named(c.target));
    // The document's own name is no part of its directory.
    EXPECT_EQ(RelativeReference(c.document, c.target), got);
    std::string appended = "kept";
    AppendRelativeReference(appended, base, c.target);
    EXPECT_EQ(appended, "kept" + got);
  }
}

TEST(DirectoryPath, IsThePathUpToItsLastSlash) {
  const struct {
    std::string_view address;
    std::string_view want;
  } cases[] = {
      {"http://cdn1/vod/a/index.m3u8", "/vod/a/"},
      {"http://cdn1:8080/live/a%20b/k.m3u8?e=1&token=x/y", "/live/a%20b/"},
      {"https://cdn1/k.m3u8#top", "/"},
      {"http://cdn1", "/"},
      {"http://cdn1?x=/a/b", "/"},
      {"http://cdn1/vod/a/", "/vod/a/"},
      {"cdn1/vod/k.m3u8", "/vod/"},
      {"cdn1/k.m3u8?u=http://x/y/z", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(DirectoryPath(c.address), c.want);
  }
}

// What a relative BaseURL makes of its parent's directory: the directory of
// where it resolves to, found again by resolving a file name under both.
TEST(ResolvedDirectory, IsTheDirectoryTheReferenceResolvesTo) {
  const struct {
    std::string base;
    std::string reference;
    std::string want;
  } cases[] = {
      {"/vod/a/", "v/1/", "/vod/a/v/1/"},
      {"/vod/a/", "v/main.mp4", "/vod/a/v/"},
      {"/vod/a/", "../b", "/vod/"},
      {"/vod/a/", "../../../x/", "/x/"},
      {"/vod/a/", "./", "/vod/a/"},
      {"/vod/a/", "..", "/vod/"},
      {"/vod/a/", "/x/y", "/x/"},
      {"/vod/a/", "/x/./y/../z/", "/x/z/"},
      {"/vod/a/", "", "/vod/a/"},
      {"/vod/a/", "?q=/x/", "/vod/a/"},
      {"/vod/a/", "#f/", "/vod/a/"},
      {"/vod/a/", "v/?q=/x/", "/vod/a/v/"},
      {"/vod/a/m.mpd", "$RepresentationID$/", "/vod/a/$RepresentationID$/"},
      {"/vod/x/../a/", "b/", "/vod/a/b/"},
      {"/", "./a:b/", "/a:b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.reference);
    const std::string got = ResolvedDirectory(c.base, c.reference);
    EXPECT_EQ(got, c.want);
    const std::string resolved = Resolve(c.base, c.reference);
    EXPECT_EQ(Resolve(got + "i", "f"),
              Resolve(resolved.substr(0, resolved.find_first_of("?#")), "f"));
  }
}

}  // namespace
}  // namespace playlist
