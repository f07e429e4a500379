#include "playlist/rewrite.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "testing/regex_stripper.h"
#include "testing/visible_bytes.h"

namespace playlist {
namespace {

using namespace std::string_literals;

// StripHostsInPlace, with StripHosts's result shape.
std::optional<std::string> InPlace(std::string body) {
  if (!StripHostsInPlace(body)) return std::nullopt;
  return body;
}

// Shows control and high bytes, so that a failing case reads unambiguously.
std::string Visible(const std::optional<std::string>& bytes) {
  return bytes ? testing_support::VisibleBytes(*bytes) : "nullopt";
}

using testing_support::RegexStripper;

struct Case {
  const char* name;
  std::string body;
  std::optional<std::string> want;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"example playlist, LF",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nhttp://cdn1:8080/seg/0001.ts\n"
       "#EXTINF:10.0,\nhttp://cdn1/seg/0002.ts?start=20\n#EXTINF:10.0,\n"
       "https://cdn1/seg/0003.ts\n#EXTINF:10.0,\nseg/0004.ts\n#EXT-X-ENDLIST\n",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n/seg/0001.ts\n"
       "#EXTINF:10.0,\n/seg/0002.ts?start=20\n#EXTINF:10.0,\n"
       "https://cdn1/seg/0003.ts\n#EXTINF:10.0,\nseg/0004.ts\n#EXT-X-ENDLIST\n"},
      {"example playlist, CR LF",
       "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXTINF:10.0,\r\nhttp://cdn1:8080/seg/0001.ts\r\n"
       "#EXTINF:10.0,\r\nhttp://cdn1/seg/0002.ts?start=20\r\n#EXTINF:10.0,\r\n"
       "https://cdn1/seg/0003.ts\r\n#EXTINF:10.0,\r\nseg/0004.ts\r\n#EXT-X-ENDLIST\r\n",
       "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXTINF:10.0,\r\n/seg/0001.ts\r\n"
       "#EXTINF:10.0,\r\n/seg/0002.ts?start=20\r\n#EXTINF:10.0,\r\n"
       "https://cdn1/seg/0003.ts\r\n#EXTINF:10.0,\r\nseg/0004.ts\r\n#EXT-X-ENDLIST\r\n"},
      {"host and port alone, CR LF: the CR goes too", "#EXTM3U\r\nhttp://cdn1:8080\r\n#X\r\n",
       "#EXTM3U\r\n\n#X\r\n"},
      {"host and port alone, LF", "#EXTM3U\nhttp://cdn1:8080\n#X\n", "#EXTM3U\n\n#X\n"},
      {"scheme alone", "a\nhttp://\nb\n", "a\n\nb\n"},
      {"host and query without slash", "http://cdn1?token=a&b=c\nx\n", "\nx\n"},
      {"second absolute address kept", "http://cdn1/a/http://cdn2/b.ts\n", "/a/http://cdn2/b.ts\n"},
      {"only exact lower-case scheme at a line start",
       "HTTP://cdn1/a.ts\nHttp://cdn1/b.ts\n http://cdn1/c.ts\n\thttp://cdn1/d.ts\n"
       "https://cdn1/e.ts\n#EXT-X-KEY:URI=\"http://k/key\"\nhttp:/cdn1/f.ts\nseg.ts?u=http://x/\n",
       std::nullopt},
      {"byte-order mark before the first line", "\xEF\xBB\xBFhttp://cdn1/a.ts\nhttp://cdn1/b.ts\n",
       "\xEF\xBB\xBFhttp://cdn1/a.ts\n/b.ts\n"},
      {"empty body", "", std::nullopt},
      {"body shorter than the scheme", "http:/", std::nullopt},
      {"body exactly the scheme: an empty result, still a change", "http://", ""},
      {"NUL bytes are ordinary bytes", "http://a\0b/c\n\0http://x/y\nhttp://\0/z\0"s,
       "/c\n\0http://x/y\n/z\0"s},
      {"bytes above 0x7f belong to the host", "http://h\xff\x80:1/x\n\xff\n", "/x\n\xff\n"},
      {"last line without LF, no slash", "#EXTM3U\nhttp://cdn1:80", "#EXTM3U\n"},
      {"last line without LF, with path", "x\nhttp://cdn1/a.ts", "x\n/a.ts"},
      {"CR-only line ends are one line", "#EXTM3U\rhttp://cdn1/a.ts\r", std::nullopt},
      {"CR-only line ends: the host runs through CRs to the first slash",
       "http://cdn1\rhttp://cdn2/a.ts\r", "//cdn2/a.ts\r"},
      {"empty lines and adjacent matches", "\n\nhttp://a/b\nhttp://c\nhttp://d/e\n\n",
       "\n\n/b\n\n/e\n\n"},
      {"match at the very start", "http://cdn1/a.ts\n#EXTINF:1,\n", "/a.ts\n#EXTINF:1,\n"},
  };
  return cases;
}

TEST(StripHostsTest, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(StripHosts(c.body)), Visible(c.want));
    EXPECT_EQ(Visible(InPlace(c.body)), Visible(c.want));
  }
}

// Checks that the reference itself reads the expression as the cases assume,
// then that the scanner agrees with it byte for byte.
TEST(StripHostsTest, AgreesWithRegexOnCases) {
  RegexStripper regex;
  ASSERT_TRUE(regex.compiled());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(regex.Strip(c.body)), Visible(c.want));
    EXPECT_EQ(Visible(StripHosts(c.body)), Visible(regex.Strip(c.body)));
  }
}

// Bodies made of pieces that almost form a matching line start, so that every
// way of missing or hitting a match (a scheme cut short, a line start moved by a
// CR or a byte before it, a host ended by LF or end of body) comes up often.
std::string GeneratedBody(std::mt19937& rng, size_t max_pieces) {
  static const std::vector<std::string> pieces = {
      "http://", "http://", "http:/", "http:", "htt",     "h",        "t",    "p",   ":",
      "/",       "/",       "\n",     "\n",    "\n",      "\r",       "\r\n", "\0"s, "\xff",
      "a",       "cdn1",    ":8080",  "?q=1",  "HTTP://", "https://", " ",    "\n\n"};
  const size_t n = rng() % (max_pieces + 1);
  std::string body;
  for (size_t i = 0; i < n; ++i) body += pieces[rng() % pieces.size()];
  return body;
}

TEST(StripHostsTest, AgreesWithRegexOnGeneratedBodies) {
  RegexStripper regex;
  ASSERT_TRUE(regex.compiled());
  std::mt19937 rng(20240611);
  int changed = 0;
  int unchanged = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string body = GeneratedBody(rng, i % 100 == 0 ? 3000 : 60);
    const std::optional<std::string> want = regex.Strip(body);
    const std::optional<std::string> got = StripHosts(body);
    const std::optional<std::string> in_place = InPlace(body);
    if (got != want || in_place != want) {
      ADD_FAILURE() << "input " << i << ": " << Visible(body) << "\n got " << Visible(got)
                    << "\n in place " << Visible(in_place) << "\nwant " << Visible(want);
      break;
    }
    ++(want ? changed : unchanged);
  }
  // Both outcomes must be common, or the comparison proves little.
  EXPECT_GT(changed, 2000);
  EXPECT_GT(unchanged, 2000);
}

// Putting each changed line's `after` in place of its `before` must give what
// StripHosts gives, and the count must agree, on the cases and on generated
// bodies alike.
TEST(StripHostsTest, ChangedLinesRebuildTheRewrite) {
  std::mt19937 rng(7);
  std::vector<std::string> bodies;
  for (const Case& c : Cases()) bodies.push_back(c.body);
  for (int i = 0; i < 5000; ++i) bodies.push_back(GeneratedBody(rng, 60));
  for (const std::string& body : bodies) {
    SCOPED_TRACE(Visible(body));
    const std::vector<ChangedLine> lines = ChangedLines(body);
    std::string in_place = body;
    ASSERT_EQ(StripHostsInPlace(in_place), lines.size());
    std::string rebuilt;
    const char* at = body.data();
    for (const ChangedLine& line : lines) {
      ASSERT_GE(line.before.data(), at);
      ASSERT_EQ(line.before.data() + line.before.size(), line.after.data() + line.after.size());
      ASSERT_TRUE(line.before.starts_with("http://"));
      ASSERT_EQ(line.before.find('\n'), std::string_view::npos);
      rebuilt.append(at, line.before.data());
      rebuilt += line.after;
      at = line.before.data() + line.before.size();
    }
    rebuilt.append(at, body.data() + body.size());
    const std::optional<std::string> stripped = StripHosts(body);
    EXPECT_EQ(stripped.has_value(), !lines.empty());
    EXPECT_EQ(Visible(rebuilt), Visible(stripped.value_or(body)));
  }
}

// A limit keeps the first lines of the whole list and still counts them all,
// also at and just around the number there are.
TEST(StripHostsTest, ChangedLinesUpToALimitAreTheFirstOnes) {
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    const std::string body = GeneratedBody(rng, 60);
    const std::vector<ChangedLine> all = ChangedLines(body);
    for (const size_t limit :
         {size_t{0}, size_t{1}, all.size() / 2, all.size() - 1, all.size(), all.size() + 1}) {
      SCOPED_TRACE(Visible(body) + ", limit " + std::to_string(limit));
      size_t count = 1234;
      const std::vector<ChangedLine> first = ChangedLines(body, limit, count);
      EXPECT_EQ(count, all.size());
      ASSERT_EQ(first.size(), std::min(limit, all.size()));
      for (size_t j = 0; j < first.size(); ++j) {
        EXPECT_EQ(first[j].before.data(), all[j].before.data());
        EXPECT_EQ(first[j].before, all[j].before);
        EXPECT_EQ(first[j].after, all[j].after);
      }
    }
  }
}

}  // namespace
}  // namespace playlist
