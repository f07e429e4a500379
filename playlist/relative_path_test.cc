#include "playlist/relative_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace playlist {
namespace {

// A reference split as RFC 3986 (Appendix B) splits one.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Parts Split(std::string_view text) {
  Parts parts;
  if (const size_t colon = text.find(':');
      colon != std::string_view::npos && colon > 0 &&
      text.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    const size_t end = text.find_first_of("/?#", 2);
    parts.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// Dot segments removed with a stack of segments, a way of its own beside the
// one RFC 3986 (5.2.4) writes out, for absolute paths.
std::string WithoutDots(const std::string& path) {
  std::vector<std::string> kept;
  std::vector<std::string> segments;
  for (size_t at = 1;;) {
    const size_t slash = path.find('/', at);
    segments.push_back(path.substr(at, slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (segments[i] == "." || segments[i] == "..") {
      if (segments[i] == ".." && !kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segments[i]);
    }
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::string Join(const std::string& path, const Parts& parts) {
  std::string out = path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

// What `reference` names from the document "http://h" + `base_path`, as path,
// query and fragment (RFC 3986, 5.2.2 and 5.2.3).
std::string Resolve(const std::string& base_path, const std::string& reference) {
  const Parts ref = Split(reference);
  if (ref.scheme || ref.authority) return "(not relative: " + reference + ")";
  Parts target;
  if (ref.path.empty()) {
    target.path = base_path;
    target.query = ref.query;  // the base has none
  } else if (ref.path.starts_with('/')) {
    target.path = WithoutDots(ref.path);
    target.query = ref.query;
  } else {
    target.path = WithoutDots(base_path.substr(0, base_path.rfind('/') + 1) + ref.path);
    target.query = ref.query;
  }
  target.fragment = ref.fragment;
  return Join(target.path, target);
}

// What the address's path names, an empty path being "/".
std::string Named(const std::string& target) {
  const Parts parts = Split(target);
  return Join(WithoutDots(parts.path.empty() ? "/" : parts.path), parts);
}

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

}  // namespace
}  // namespace playlist
