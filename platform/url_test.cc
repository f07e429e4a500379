/*
 * Runs tables of URLs through ParseUrl and ResolveReference, and two strings through
 * PercentEncode, and compares the results as text. In the table loops an ASSERT on the parse
 * result comes first, so a wrong outcome ends the test before the value or error is read. The
 * resolution rows share one base, parsed once.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The decoded form is in `path`, while `request_target` and `string` are built from the written
// one: "/a%2Fb" decodes to "/a/b" but is sent unchanged. Where the URL has no path, only the
// request target gains a "/"; `string` leaves the fragment out.
TEST(ParseUrl, SplitsAndKeepsTheWrittenPath) {
  struct Case {
    std::string text, scheme, host, path, request_target, string;
  } cases[] = {
      {"http://cdn1/a/b.m3u8", "http", "cdn1", "/a/b.m3u8", "/a/b.m3u8", "http://cdn1/a/b.m3u8"},
      {"http://cdn1:8080/live/a.m3u8?x=1", "http", "cdn1:8080", "/live/a.m3u8", "/live/a.m3u8?x=1",
       "http://cdn1:8080/live/a.m3u8?x=1"},
      {"HTTPS://cdn1/a", "https", "cdn1", "/a", "/a", "https://cdn1/a"},
      {"http://cdn1//a.m3u8", "http", "cdn1", "//a.m3u8", "//a.m3u8", "http://cdn1//a.m3u8"},
      // An escaped "/" is sent escaped but signed decoded.
      {"http://h/a%2Fb", "http", "h", "/a/b", "/a%2Fb", "http://h/a%2Fb"},
      {"http://h/a b", "http", "h", "/a b", "/a%20b", "http://h/a%20b"},
      {"http://h/x?", "http", "h", "/x", "/x?", "http://h/x?"},
      {"http://h/x#frag", "http", "h", "/x", "/x", "http://h/x"},
      {"http://h", "http", "h", "", "/", "http://h"},
      {"http:///a.m3u8", "http", "", "/a.m3u8", "/a.m3u8", "http:///a.m3u8"},
      {"/relative/p", "", "", "/relative/p", "/relative/p", "/relative/p"},
      {"httpcdn1/a", "", "", "httpcdn1/a", "httpcdn1/a", "httpcdn1/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->RequestTarget(), c.request_target);
    EXPECT_EQ(url->String(), c.string);
  }
}

// Compares whole messages, so a change of wording in ParseUrl, Unescape or CheckHost shows up
// here. A cut-off escape is quoted as far as it goes, "%4" or "%".
TEST(ParseUrl, Errors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"http://cdn1/a%zz.m3u8", "parse http://cdn1/a%zz.m3u8: invalid URL escape \"%zz\""},
      {"http://cdn1/a%4", "parse http://cdn1/a%4: invalid URL escape \"%4\""},
      {"http://cdn1/a%", "parse http://cdn1/a%: invalid URL escape \"%\""},
      {"http://cdn1:80x/a", "parse http://cdn1:80x/a: invalid port \":80x\" after host"},
      {"http://cd n1/a", "parse http://cd n1/a: invalid character \" \" in host name"},
      {"http://h/a\tb", "parse http://h/a\tb: net/url: invalid control character in URL"},
      {"://h/a", "parse ://h/a: missing protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text, c.error);
  }
}

// The base path is "/b/c/d;p", whose last segment a relative path replaces. "../../../g" merges to
// "/b/c/../../../g"; the third ".." finds nothing left to remove, which leaves "/g". An empty
// reference keeps the base's query, while "?y" replaces it.
TEST(ResolveReference, FollowsRfc3986) {
  auto base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    std::string reference, expected;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"https://other/x", "https://other/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto reference = ParseUrl(c.reference);
    ASSERT_TRUE(reference);
    EXPECT_EQ(ResolveReference(*base, *reference).String(), c.expected);
  }
}

TEST(PercentEncode, KeepsUnreservedAndTheGivenBytes) {
  EXPECT_EQ(PercentEncode("a/b c?d#e%f~g.h-i_j", "/"), "a/b%20c%3Fd%23e%25f~g.h-i_j");
  // The length is passed because the literal begins with a NUL, where a plain conversion would
  // stop.
  EXPECT_EQ(PercentEncode(std::string("\x00\xff\r", 3)), "%00%FF%0D");
}

}  // namespace
}  // namespace platform
