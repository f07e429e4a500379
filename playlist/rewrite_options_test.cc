/*
 * Checks the option parsers, host matching and the options' text form through the public
 * functions. All tests but the last walk a list of inputs and put the input into SCOPED_TRACE, so
 * that a failure names its case. They test a result with ASSERT before reading it, which also ends
 * the test at the first case that fails there. Refusals compare the whole error text, so a change
 * of wording in the parsers has to be made here too.
 */
#include "playlist/rewrite_options.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace playlist {
namespace {

using namespace std::string_literals;

// Names may come in either order and repeat; "https" alone must leave http false, although a
// default Schemes has it true.
TEST(ParseSchemesTest, TakesHttpHttpsOrBoth) {
  const struct {
    std::string_view list;
    Schemes want;
  } cases[] = {
      {"http", {true, false}},      {"https", {false, true}},     {"http,https", {true, true}},
      {"https,http", {true, true}}, {"http,http", {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const auto schemes = ParseSchemes(c.list);
    ASSERT_TRUE(schemes) << schemes.error().text;
    EXPECT_EQ(*schemes, c.want);
  }
}

// A comma at either end leaves an empty name, which is refused like an unknown one; "HTTP" shows
// that names are taken in lower case only.
TEST(ParseSchemesTest, RefusesAnythingElse) {
  for (const std::string_view list :
       {"", "ftp", "HTTP", "http,", ",https", "http https", "http,ftp", "http;https"}) {
    SCOPED_TRACE(list);
    const auto schemes = ParseSchemes(list);
    ASSERT_FALSE(schemes);
    EXPECT_EQ(schemes.error().text,
              "option \"--schemes\" needs http, https or both, comma-separated (as in "
              "http,https), not \"" +
                  std::string(list) + "\"");
  }
}

// The port is cut at the last ":" unless a "]" follows it, so "[::1]" has none and "[::1]:443" has
// 443. Only ASCII letters are folded: the bytes 0xC3 0x89, a capital in UTF-8, must come back
// unchanged.
TEST(ParseHostPatternTest, SplitsHostAndPortAndFoldsCase) {
  const struct {
    std::string_view pattern;
    std::string host;
    std::string port;
  } cases[] = {
      {"*.example.com", "*.example.com", ""},
      {"CDN1.Example.COM:8080", "cdn1.example.com", "8080"},
      {"*:8080", "*", "8080"},
      {"*", "*", ""},
      {"[::1]", "[::1]", ""},
      {"[::1]:443", "[::1]", "443"},
      {"c*1", "c*1", ""},
      {"\xc3\x89t\xc3\xa9.example", "\xc3\x89t\xc3\xa9.example",
       ""},  // bytes above 0x7f as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto pattern = ParseHostPattern(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().text;
    EXPECT_EQ(pattern->text, c.pattern);
    EXPECT_EQ(pattern->host, c.host);
    EXPECT_EQ(pattern->port, c.port);
  }
}

TEST(ParseHostPatternTest, RefusesWhatCannotBeAHost) {
  // Spelled out here because the parser's own constant has internal linkage.
  const std::string form =
      "option \"--host\" needs HOST or HOST:PORT, with * for any run of characters in HOST (as "
      "in *.example.com or cdn1:8080), not ";
  const struct {
    // A std::string, since "a\0b"s holds a NUL at which a view made from a plain literal would
    // end.
    std::string pattern;
    std::string error;
  } cases[] = {
      {"", form + "\"\": it is empty"},
      {"cdn1:", form + "\"cdn1:\": PORT must be digits"},
      {"cdn1:8o", form + "\"cdn1:8o\": PORT must be digits"},
      {"cdn1:*", form + "\"cdn1:*\": PORT must be digits"},
      {":8080", form + "\":8080\": there is no HOST before :PORT (*:PORT is any host)"},
      {"http://cdn1",
       form + "\"http://cdn1\": it holds \"/\" (give the host alone, without scheme or path)"},
      {"cdn1/live",
       form + "\"cdn1/live\": it holds \"/\" (give the host alone, without scheme or path)"},
      {"u@cdn1", form + "\"u@cdn1\": it holds \"@\" (give the host alone, without a user name)"},
      {"a.com,b.com", form + "\"a.com,b.com\": it holds \",\" (give each pattern its own --host)"},
      {"a b", form + "\"a b\": it holds a blank"},
      {"a\tb", form + "\"a\\tb\": it holds a control byte"},
      {"a\x7f", form + "\"a\\x7f\": it holds a control byte"},
      {"a\0b"s, form + "\"a\\x00b\": it holds a control byte"},
      {"cdn?", form + "\"cdn?\": it holds \"?\""},
      {"cdn#1", form + "\"cdn#1\": it holds \"#\""},
      {"cdn\"1", form + "\"cdn\\\"1\": it holds a double quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto pattern = ParseHostPattern(c.pattern);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().text, c.error);
  }
}

// A valid prefix comes back byte for byte: the port, "%20" in the path and bytes above 0x7f are
// neither changed nor decoded.
TEST(ParseReplacementTest, TakesSchemeHostPortAndPath) {
  for (const std::string_view prefix :
       {"https://new.example.net", "http://cdn1:8080/v", "//cdn2", "https://[::1]:8443/v/w",
        "http://h", "https://h/a%20b/c", "https://\xc3\xa9.example"}) {
    SCOPED_TRACE(prefix);
    const auto parsed = ParseReplacement(prefix);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(*parsed, prefix);
  }
}

TEST(ParseReplacementTest, RefusesEachMalformedPrefix) {
  const std::string form =
      "option \"--replace-with\" needs http://HOST, https://HOST or //HOST (with an optional "
      ":PORT and /PATH), not ";
  const struct {
    std::string prefix;
    std::string error;
  } cases[] = {
      {"ftp://x", form + "\"ftp://x\""},
      {"new.example.net", form + "\"new.example.net\""},
      {"HTTPS://new", form + "\"HTTPS://new\""},
      {"http:/new", form + "\"http:/new\""},
      {"/v", form + "\"/v\""},
      {"", form + "\"\""},
      {"https://", form + "\"https://\": there is no HOST"},
      {"https:///v", form + "\"https:///v\": there is no HOST"},
      {"//", form + "\"//\": there is no HOST"},
      {"https://:8080/v", form + "\"https://:8080/v\": there is no HOST"},
      {"https://new:x", form + "\"https://new:x\": PORT must be digits"},
      {"https://new:/v", form + "\"https://new:/v\": PORT must be digits"},
      {"https://u:p@new",
       form + "\"https://u:p@new\": it holds \"@\" (a user name does not belong in every line)"},
      {"https://new/",
       form + "\"https://new/\": it ends with \"/\" (each line keeps its own first \"/\")"},
      {"https://new/v/",
       form + "\"https://new/v/\": it ends with \"/\" (each line keeps its own first \"/\")"},
      {"https://new/a b", form + "\"https://new/a b\": it holds a blank"},
      {"https://new/\x01", form + "\"https://new/\\x01\": it holds a control byte"},
      {"https://new\r", form + "\"https://new\\r\": it holds a control byte"},
      {"https://new?x=1", form + "\"https://new?x=1\": it holds \"?\""},
      {"https://new:8080?x=1", form + "\"https://new:8080?x=1\": it holds \"?\""},
      {"https://new/v#f", form + "\"https://new/v#f\": it holds \"#\""},
      {"https://new/\"", form + "\"https://new/\\\"\": it holds a double quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto parsed = ParseReplacement(c.prefix);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

// Host and port are passed apart, as HostMatches does not split them. "*.example.com" refuses
// "example.com" because the tail ".example.com" has 12 bytes and the host only 11.
TEST(HostMatchesTest, GlobWithoutRegardToCase) {
  // The folding cases catch a fold that just sets 0x20: 0xC1 would become 0xE1, "@" a backquote
  // and "[" a "{". Two literals are split after "\xe2" and "\xc2" because a hex escape takes in
  // all the hex digits that follow it, here "cdef" and "CDEF".
  const struct {
    std::string_view pattern;
    std::string_view host;
    std::string_view port;
    bool want;
  } cases[] = {
      {"*.example.com", "cdn1.example.com", "", true},
      {"*.example.com", "a.b.example.com", "8080", true},
      {"*.example.com", "example.com", "", false},
      {"*.example.com", "cdn1.example.com.evil", "", false},
      {"cdn1", "CDN1", "", true},
      {"cdn1", "cdn10", "", false},
      {"cdn1:8080", "cdn1", "8080", true},
      {"cdn1:8080", "cdn1", "80", false},
      {"cdn1:8080", "cdn1", "", false},
      {"*", "", "", true},
      {"a*b*c", "aXbYbZc", "", true},
      {"a*b*c", "aXbYc.", "", false},
      {"**", "x", "", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "", false},
      // Eight bytes at a time: only A-Z fold, not the bytes 0x80 above them,
      // nor "@" and "[" beside them.
      {"cdn1.example.com", "CDN1.EXAMPLE.COM", "", true},
      {"\xe1\xe2"
       "cdefghij",
       "\xc1\xc2"
       "CDEFGHIJ",
       "", false},
      {"`abcdefgh{", "@ABCDEFGH[", "", false},
      {"*.example.com", "x.EXAMPLE.C\xcfM", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + std::string(c.host));
    const auto pattern = ParseHostPattern(c.pattern);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(HostMatches(*pattern, c.host, c.port), c.want);
  }
}

TEST(RewriteOptionsTextTest, WritesTheOptionsAsGiven) {
  RewriteOptions options;
  EXPECT_TRUE(options.IsDefault());
  EXPECT_EQ(RewriteOptionsText(options), "");
  options.schemes = {true, true};
  // The capitals here come out small in the text below, since it is written from the folded host.
  options.hosts = {*ParseHostPattern("*.Example.com"), *ParseHostPattern("CDN1:8080")};
  options.replacement = "https://new.example.net";
  options.tags = true;
  EXPECT_FALSE(options.IsDefault());
  EXPECT_EQ(RewriteOptionsText(options),
            "--schemes http,https --host *.example.com --host cdn1:8080 --replace-with "
            "https://new.example.net --tags");
  // The initializers go by member order: schemes, hosts, replacement, tags; `relative` keeps its
  // default.
  EXPECT_EQ(RewriteOptionsText({{false, true}, {}, "", false}), "--schemes https");
}

}  // namespace
}  // namespace playlist
