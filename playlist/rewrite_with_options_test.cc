/*
 * Checks the playlist rewrite by running one body through several entry points and requiring the
 * same outcome from each: in place, into a buffer, rebuilt from the list of changed lines and,
 * where no base directory is involved, a regular-expression reference. Small adapters turn each
 * result into an Outcome, so that one comparison serves them all. Tables of written-out cases
 * state the rules, and seeded random bodies and options then look for disagreement between the
 * ways. Further tests hold the default options to StripHostsInPlace and ChangedLines and cover
 * limits, address counts and shortened lines.
 */
#include "playlist/rewrite_with_options.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "playlist/rewrite.h"
#include "playlist/rewrite_options.h"
#include "testing/regex_rewriter.h"
#include "testing/visible_bytes.h"

namespace playlist {
namespace {

using namespace std::string_literals;
using testing_support::RegexRewriter;

// Options written as on the command line ("--schemes http,https --host
// *.example.com --replace-with //cdn2 --tags"), read by the option parsers.
RewriteOptions Options(std::string_view flags) {
  // Starts from the defaults and changes only what the flags name, so an empty string gives the
  // default options. A repeated --host adds to the list, while a repeated --schemes or
  // --replace-with keeps the last value. Problems are reported with EXPECT_ because the ASSERT_
  // macros return without a value and so do not compile in a function that returns something.
  RewriteOptions options;
  std::vector<std::string> words;
  for (size_t at = 0; at < flags.size();) {
    // find gives npos when no blank is left, and min turns that into the end of the text, so the
    // last word needs no case of its own. For "--host cdn1" the first pass takes bytes 0 to 5 and
    // goes on at 7; the second takes 7 to 10 and sets `at` to 12, which ends the loop since the
    // size is 11. Two blanks in a row would give an empty word, so flags are written with single
    // ones.
    const size_t blank = std::min(flags.find(' ', at), flags.size());
    words.emplace_back(flags.substr(at, blank - at));
    at = blank + 1;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& flag = words[i];
    if (flag == "--tags") {
      options.tags = true;
      continue;
    }
    if (flag == "--relative") {
      options.relative = true;
      continue;
    }
    // From here on a flag needs a value after it. EXPECT_ records the failure and carries on,
    // hence the separate break, without which words[++i] would read past the end.
    EXPECT_LT(i + 1, words.size()) << flag;
    if (i + 1 >= words.size()) break;
    // Moving i onto the value also keeps the next pass from taking it for a flag.
    const std::string& value = words[++i];
    if (flag == "--schemes") {
      // A value the parser rejects fails the test but leaves the option as it was; the empty
      // optional must not be dereferenced.
      auto schemes = ParseSchemes(value);
      EXPECT_TRUE(schemes) << value;
      if (schemes) options.schemes = *schemes;
    } else if (flag == "--host") {
      auto pattern = ParseHostPattern(value);
      EXPECT_TRUE(pattern) << value;
      if (pattern) options.hosts.push_back(*pattern);
    } else if (flag == "--replace-with") {
      auto prefix = ParseReplacement(value);
      EXPECT_TRUE(prefix) << value;
      if (prefix) options.replacement = *prefix;
    } else {
      ADD_FAILURE() << "unknown flag " << flag;
    }
  }
  return options;
}

// Shows control and high bytes, so that a failing case reads unambiguously.
std::string Visible(const std::optional<std::string>& bytes) {
  // "unchanged" stands for nullopt, which differs from a body that was rewritten to some text,
  // even an empty one.
  return bytes ? testing_support::VisibleBytes(*bytes) : "unchanged";
}

// What each way of running the rewrite gives, in the shape of the cases.
struct Outcome {
  // nullopt when no line changed; the adapters below drop the body then, so that "nothing to do"
  // looks the same from each of them.
  std::optional<std::string> body;
  // Changed lines, not changed addresses: a tag line with two rewritten URIs adds 1.
  size_t lines = 0;
  // Compares both members, so a right body with a wrong count still fails. An optional without a
  // value never equals one that holds a string.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest picks this up to print both sides of a failed comparison; without it, it would fall
// back to dumping the object's raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.lines << " lines, " << Visible(o.body);
}

// Takes the body by value because the rewrite modifies the string it is given, and callers go on
// to use theirs for the other ways.
Outcome InPlace(std::string body, const RewriteOptions& options, std::string_view base = "/") {
  const size_t lines = RewriteHostsInPlace(body, options, base);
  if (lines == 0) return {};
  return {body, lines};
}

Outcome Into(std::string_view body, const RewriteOptions& options, std::string_view base = "/") {
  // Starts with leftover text to show that the call replaces the buffer's content rather than
  // appending to it.
  std::string out = "stale";
  const size_t lines = RewriteHostsInto(body, options, out, base);
  if (lines == 0) {
    // When no line changes the buffer has to come back empty, not as a copy of the body; the
    // caller learns from the count of 0 that the body stands as it is.
    EXPECT_EQ(out, "");
    return {};
  }
  return {out, lines};
}

// Takes no base directory, unlike the other three adapters, so tests of relative addresses can use
// it only for the number of lines, not for the text.
Outcome Reference(const RewriteOptions& options, std::string_view body) {
  const RegexRewriter regex(options);
  EXPECT_TRUE(regex.compiled());
  auto rewritten = regex.Rewrite(body);
  if (!rewritten) return {};
  return {rewritten->body, rewritten->lines};
}

// The body rebuilt from RewrittenLines: each `after` put in place of its
// `before`.
Outcome FromLines(std::string_view body, const RewriteOptions& options,
                  std::string_view base = "/") {
  // Each `before` is a view into `body`, and the pointer arithmetic below relies on that: the body
  // must stay alive and unmoved until the rebuilding is done.
  const std::vector<RewrittenLine> lines = RewrittenLines(body, options, base);
  if (lines.empty()) return {};
  std::string rebuilt;
  // The first byte of the body not yet copied or replaced.
  const char* at = body.data();
  for (const RewrittenLine& line : lines) {
    // Lines must come in body order without overlapping, since a `before` that started ahead of
    // `at` would make the append below run over a backward range.
    EXPECT_GE(line.before.data(), at);
    EXPECT_EQ(line.before.find('\n'), std::string_view::npos);
    const char* const line_end = line.before.data() + line.before.size();
    // A `before` must reach to the end of its line: up to the LF, which it leaves out, or to the
    // end of the body. The end of the body is tested first so that the byte there is not read.
    EXPECT_TRUE(line_end == body.data() + body.size() || *line_end == '\n');
    rebuilt.append(at, line.before.data());
    rebuilt += line.after;
    at = line_end;
  }
  // The tail after the last changed line, starting with that line's LF if it has one.
  rebuilt.append(at, body.data() + body.size());
  return {rebuilt, lines.size()};
}

// Every way of running the rewrite must give `want`: in place, into a buffer,
// line by line, and the regular-expression reference.
void ExpectEveryWay(std::string_view flags, const std::string& before, const Outcome& want) {
  // The flags are parsed once, and all four ways get the same options and the same body. The text
  // after each comparison tells which way failed; one failure does not stop the others from
  // running.
  const RewriteOptions options = Options(flags);
  EXPECT_EQ(InPlace(before, options), want) << "in place";
  EXPECT_EQ(Into(before, options), want) << "into a buffer";
  EXPECT_EQ(FromLines(before, options), want) << "line by line";
  EXPECT_EQ(Reference(options, before), want) << "reference";
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string body;
  // The last line gets its LF too, so cases about a body that ends without one write it out as a
  // plain string.
  for (const std::string& line : lines) body += line + "\n";
  return body;
}

// One playlist under every combination of the four options: a tag with an
// http URI, an http and an https segment on a chosen host, an http segment on
// another host, and a tag with an https URI.
TEST(RewriteWithOptionsTest, EveryCombinationOfTheOptions) {
  // Each line answers to a different mix of options. With http and no host pattern, 1.ts and 3.ts
  // change, which makes 2; adding --tags brings in the MAP line for 3; adding *.example.com takes
  // 3.ts out again, back to 2.
  const std::string before = Lines({
      "#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"",
      "http://a.example.com/1.ts",
      "https://a.example.com/2.ts",
      "http://b.other.net/3.ts",
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\"",
  });
  // Three choices of schemes, with and without a host pattern, a replacement and --tags: 3 * 2 * 2
  // * 2 = 24 entries. `after` lists the whole playlist, so lines that must stay are checked as
  // well as those that change.
  const struct {
    const char* flags;
    size_t lines;
    std::vector<std::string> after;
  } cases[] = {
      {"--schemes http",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "/1.ts", "https://a.example.com/2.ts",
        "/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --tags",
       3,
       {"#EXT-X-MAP:URI=\"/init.mp4\"", "/1.ts", "https://a.example.com/2.ts", "/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --replace-with https://n.example.net",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "https://n.example.net/1.ts",
        "https://a.example.com/2.ts", "https://n.example.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --replace-with https://n.example.net --tags",
       3,
       {"#EXT-X-MAP:URI=\"https://n.example.net/init.mp4\"", "https://n.example.net/1.ts",
        "https://a.example.com/2.ts", "https://n.example.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --host *.example.com",
       1,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "/1.ts", "https://a.example.com/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --host *.example.com --tags",
       2,
       {"#EXT-X-MAP:URI=\"/init.mp4\"", "/1.ts", "https://a.example.com/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --host *.example.com --replace-with https://n.example.net",
       1,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "https://n.example.net/1.ts",
        "https://a.example.com/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http --host *.example.com --replace-with https://n.example.net --tags",
       2,
       {"#EXT-X-MAP:URI=\"https://n.example.net/init.mp4\"", "https://n.example.net/1.ts",
        "https://a.example.com/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes https",
       1,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts", "/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes https --tags",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts", "/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"/k1\""}},
      {"--schemes https --replace-with https://n.example.net",
       1,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts",
        "https://n.example.net/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes https --replace-with https://n.example.net --tags",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts",
        "https://n.example.net/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://n.example.net/k1\""}},
      {"--schemes https --host *.example.com",
       1,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts", "/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes https --host *.example.com --tags",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts", "/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"/k1\""}},
      {"--schemes https --host *.example.com --replace-with https://n.example.net",
       1,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts",
        "https://n.example.net/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes https --host *.example.com --replace-with https://n.example.net --tags",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "http://a.example.com/1.ts",
        "https://n.example.net/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://n.example.net/k1\""}},
      {"--schemes http,https",
       3,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "/1.ts", "/2.ts", "/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http,https --tags",
       5,
       {"#EXT-X-MAP:URI=\"/init.mp4\"", "/1.ts", "/2.ts", "/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/k1\""}},
      {"--schemes http,https --replace-with https://n.example.net",
       3,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "https://n.example.net/1.ts",
        "https://n.example.net/2.ts", "https://n.example.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http,https --replace-with https://n.example.net --tags",
       5,
       {"#EXT-X-MAP:URI=\"https://n.example.net/init.mp4\"", "https://n.example.net/1.ts",
        "https://n.example.net/2.ts", "https://n.example.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://n.example.net/k1\""}},
      {"--schemes http,https --host *.example.com",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "/1.ts", "/2.ts",
        "http://b.other.net/3.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http,https --host *.example.com --tags",
       4,
       {"#EXT-X-MAP:URI=\"/init.mp4\"", "/1.ts", "/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/k1\""}},
      {"--schemes http,https --host *.example.com --replace-with https://n.example.net",
       2,
       {"#EXT-X-MAP:URI=\"http://a.example.com/init.mp4\"", "https://n.example.net/1.ts",
        "https://n.example.net/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example.com/k1\""}},
      {"--schemes http,https --host *.example.com --replace-with https://n.example.net --tags",
       4,
       {"#EXT-X-MAP:URI=\"https://n.example.net/init.mp4\"", "https://n.example.net/1.ts",
        "https://n.example.net/2.ts", "http://b.other.net/3.ts",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://n.example.net/k1\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // At least one line changes under each entry, so the wanted body is always present and never
    // nullopt.
    ExpectEveryWay(c.flags, before, {Lines(c.after), c.lines});
  }
}

// One row of the table below: the flags, the body going in, and the body and line count that all
// four ways must give.
struct Case {
  const char* name;
  const char* flags;
  // A std::string rather than a const char*, so that a body can hold NUL bytes; such a literal
  // needs the s suffix, or it would end at the first NUL.
  std::string before;
  std::optional<std::string> after;  // nullopt: no line changes
  // 0 exactly when `after` is nullopt, matching what the adapters return for an unchanged body.
  size_t lines;
};

// The rules one at a time: hosts with user names and ports, patterns, tag
// attributes, line ends, lines without a path.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Which host a line names.
      {"user name and port around the host", "--host cdn1", "http://u:pw@cdn1:8080/a.ts\n",
       "/a.ts\n", 1},
      {"the user name runs to the last @", "--host cdn1", "http://a@b@cdn1/x\nhttp://cdn1@b/y\n",
       "/x\nhttp://cdn1@b/y\n", 1},
      {"a pattern with a port needs that port", "--host cdn1:8080",
       "http://cdn1:8080/a\nhttp://cdn1:80/b\nhttp://cdn1/c\nhttp://cdn1:/d\n",
       "/a\nhttp://cdn1:80/b\nhttp://cdn1/c\nhttp://cdn1:/d\n", 1},
      {"a pattern without a port takes any port or none", "--host cdn1",
       "http://cdn1:8080/a\nhttp://cdn1/b\nhttp://cdn1:/c\n", "/a\n/b\n/c\n", 3},
      {"*:PORT is any host on that port", "--host *:8080", "http://x:8080/a\nhttp://x:8081/b\n",
       "/a\nhttp://x:8081/b\n", 1},
      {"a host that matches no pattern stays", "--host cdn1 --host cdn2",
       "http://cdn3/a.ts\nhttp://cdn2/b.ts\nhttp://cdn10/c.ts\n",
       "http://cdn3/a.ts\n/b.ts\nhttp://cdn10/c.ts\n", 1},
      {"* needs a dot before example.com", "--host *.example.com",
       "http://example.com/a\nhttp://a.b.example.com/b\nhttp://xexample.com/c\n"
       "http://.example.com/d\n",
       "http://example.com/a\n/b\nhttp://xexample.com/c\n/d\n", 2},
      {"letter case is ignored on both sides", "--host CDN1.Example.com",
       "http://cdn1.EXAMPLE.COM/a\n", "/a\n", 1},
      {"* in the middle and at both ends", "--host c*1 --host *edg*",
       "http://c1/a\nhttp://cdn-1/b\nhttp://c12/c\nhttp://my-edge-3/d\n",
       "/a\n/b\nhttp://c12/c\n/d\n", 3},
      {"IPv6 literals: the colons inside brackets are no port", "--host [::1]",
       "http://[::1]/a\nhttp://[::1]:8080/b\nhttp://[::2]/c\n", "/a\n/b\nhttp://[::2]/c\n", 2},
      {"IPv6 literal with a port pattern", "--host [::1]:8080",
       "http://[::1]/a\nhttp://[::1]:8080/b\n", "http://[::1]/a\n/b\n", 1},
      {"* matches an empty host", "--host *", "http:///a\nhttp://\n", "/a\n/\n", 2},
      {"the query of a line without a path is no part of the host", "--host cdn1",
       "http://cdn1?token=a@b&c=d\nhttp://cdn1#f\nhttp://b?x@cdn1\n",
       "/?token=a@b&c=d\n/#f\nhttp://b?x@cdn1\n", 2},
      {"a query or fragment before the first slash keeps its place after the path /", "--host cdn1",
       "http://cdn1?u=/x\nhttp://cdn1#/y\n", "/?u=/x\n/#/y\n", 2},

      // Line ends and lines without a path.
      {"CR LF lines keep their CR LF", "--schemes http,https --replace-with //cdn2",
       "#EXTM3U\r\nhttp://cdn1/a.ts\r\nhttps://cdn1:443/b.ts?x=1\r\n",
       "#EXTM3U\r\n//cdn2/a.ts\r\n//cdn2/b.ts?x=1\r\n", 2},
      {"no slash, CR LF: the empty path becomes /, the CR LF stays", "--host cdn1:8080",
       "http://cdn1:8080\r\nx\r\n", "/\r\nx\r\n", 1},
      {"no slash: the empty path stays as /, with what follows",
       "--replace-with https://new.example.net/v",
       "http://cdn1:8080\r\nhttp://cdn1?q=1\nhttp://cdn1#t\nhttp://cdn1",
       "https://new.example.net/v/\r\n"
       "https://new.example.net/v/?q=1\nhttps://new.example.net/v/#t\nhttps://new.example.net/v/",
       4},
      {"no slash, CR at the end of the body: part of the host", "--host cdn1", "http://cdn1\r",
       std::nullopt, 0},
      {"the example of the issue", "--replace-with https://new.example.net/v",
       "http://cdn1:8080/seg/1.ts\n", "https://new.example.net/v/seg/1.ts\n", 1},
      {"only a line start counts", "--schemes http,https --tags",
       "x http://a/b\n http://a/c\n\thttps://a/d\nseg.ts?u=http://x/\n", std::nullopt, 0},
      {"schemes in lower case only, and exactly", "--schemes http,https --tags",
       "HTTP://a/b\nHttps://a/c\nhttps:/a/d\nhttpss://a/e\n#EXT-X-MAP:URI=\"HTTP://a/f\"\n",
       std::nullopt, 0},
      {"https only leaves http lines", "--schemes https", "http://a/b\nhttps://a/c\n",
       "http://a/b\n/c\n", 1},
      {"a byte-order mark hides the first line", "--schemes http,https",
       "\xEF\xBB\xBFhttps://a/b\nhttps://a/c\n", "\xEF\xBB\xBFhttps://a/b\n/c\n", 1},
      {"NUL bytes are ordinary bytes", "--host a*b --tags",
       "http://a\0b/c\n#EXT-X-MAP:URI=\"http://a\0b/d\"\0\n"s, "/c\n#EXT-X-MAP:URI=\"/d\"\0\n"s, 2},
      {"a line that already holds the replacement does not change",
       "--schemes https --replace-with https://new.example.net --tags",
       "https://new.example.net/a.ts\n#EXT-X-MAP:URI=\"https://new.example.net/i.mp4\"\n",
       std::nullopt, 0},
      {"the same replacement on another host still changes",
       "--schemes https --replace-with https://new.example.net",
       "https://new.example.net/a.ts\nhttps://old.example.net/b.ts\n",
       "https://new.example.net/a.ts\nhttps://new.example.net/b.ts\n", 1},

      // Tags.
      {"a tag with two URIs counts once", "--tags",
       "#EXT-X-FOO:URI=\"http://a/x\",B=1,URI=\"http://b/y\"\n",
       "#EXT-X-FOO:URI=\"/x\",B=1,URI=\"/y\"\n", 1},
      {"media and i-frame tags", "--tags --replace-with //cdn2",
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"http://old/audio.m3u8\"\n"
       "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f,mp4a\",URI=\"http://old/if\"\n",
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"//cdn2/audio.m3u8\"\n"
       "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f,mp4a\",URI=\"//cdn2/if\"\n",
       2},
      {"URI inside another attribute's quoted value stays", "--tags",
       "#EXT-X-SESSION-DATA:DATA-ID=\"x\",VALUE=\"a,URI=\"http://a/b\n"
       "#EXT-X-SESSION-DATA:VALUE=\"see ,URI=http://a/b\",URI=\"http://c/d\"\n",
       "#EXT-X-SESSION-DATA:DATA-ID=\"x\",VALUE=\"a,URI=\"http://a/b\n"
       "#EXT-X-SESSION-DATA:VALUE=\"see ,URI=http://a/b\",URI=\"/d\"\n",
       1},
      {"an unterminated quote leaves the URI alone", "--tags",
       "#EXT-X-MAP:URI=\"http://a/init.mp4\n#EXT-X-KEY:IV=\"0x1,URI=\"http://k/k1\"\n",
       std::nullopt, 0},
      {"only URI exactly, directly after : or ,", "--tags",
       "#EXT-X-MAP:XURI=\"http://a/b\",uri=\"http://a/c\", URI=\"http://a/d\",URI=http://a/e\n"
       "#EXT-X-MAP: URI=\"http://a/f\"\n#EXT-X-MAP:URI =\"http://a/g\"\n",
       std::nullopt, 0},
      {"tags without a colon, and lines not beginning with #EXT", "--tags",
       "#EXTURI=\"http://a/b\"\n#EXT\n#X-MAP:URI=\"http://a/c\"\n #EXT-X-MAP:URI=\"http://a/d\"\n"
       "#ext-x-map:URI=\"http://a/e\"\n",
       std::nullopt, 0},
      {"the tag's first colon starts the attributes", "--tags",
       "#EXT-X-MAP:URI=\"http://a/b\"\n#EXT-X:Y:URI=\"http://a/c\"\n#EXT-X:Y,URI=\"http://a/d\"\n",
       "#EXT-X-MAP:URI=\"/b\"\n#EXT-X:Y:URI=\"http://a/c\"\n#EXT-X:Y,URI=\"/d\"\n", 2},
      {"a URI value without a path keeps it as /", "--tags --replace-with //n",
       "#EXT-X-MAP:URI=\"http://a:80\",BYTERANGE=\"1@0\"\n#EXT-X-MAP:URI=\"http://\"\n"
       "#EXT-X-KEY:URI=\"http://k?id=1\"\n",
       "#EXT-X-MAP:URI=\"//n/\",BYTERANGE=\"1@0\"\n#EXT-X-MAP:URI=\"//n/\"\n"
       "#EXT-X-KEY:URI=\"//n/?id=1\"\n",
       3},
      {"tag URIs obey the host patterns and schemes", "--tags --host k*",
       "#EXT-X-KEY:METHOD=AES-128,URI=\"http://u@k1:9/a\",IV=0x1\n"
       "#EXT-X-KEY:URI=\"http://x/b\"\n#EXT-X-KEY:URI=\"https://k1/c\"\n",
       "#EXT-X-KEY:METHOD=AES-128,URI=\"/a\",IV=0x1\n"
       "#EXT-X-KEY:URI=\"http://x/b\"\n#EXT-X-KEY:URI=\"https://k1/c\"\n",
       1},
      {"a tag with CR LF keeps it", "--tags",
       "#EXT-X-MAP:URI=\"http://a/i.mp4\"\r\n#EXT-X-KEY:URI=\"http://a\"\r\n",
       "#EXT-X-MAP:URI=\"/i.mp4\"\r\n#EXT-X-KEY:URI=\"/\"\r\n", 2},
      {"URIs in a last tag line without LF", "--tags", "#EXT-X-MAP:URI=\"http://a/b\"",
       "#EXT-X-MAP:URI=\"/b\"", 1},
      {"without --tags, tags stay", "--schemes http,https",
       "#EXT-X-MAP:URI=\"http://a/b\"\nhttp://a/c\n", "#EXT-X-MAP:URI=\"http://a/b\"\n/c\n", 1},

      // Where the output grows: a replacement longer than what it replaces.
      {"growing at the very start", "--replace-with https://a-much-longer-host.example.net:8443/v",
       "http://a/1.ts\nhttp://b/2.ts\n",
       "https://a-much-longer-host.example.net:8443/v/1.ts\n"
       "https://a-much-longer-host.example.net:8443/v/2.ts\n",
       2},
      {"shrinking first, then growing", "--replace-with https://medium.example.net --tags",
       "http://a-very-long-old-host-name.example.com:8080/1.ts\nhttp://a/2.ts\n"
       "#EXT-X-MAP:URI=\"http://b/i\",URI=\"http://c/j\"\n",
       "https://medium.example.net/1.ts\nhttps://medium.example.net/2.ts\n"
       "#EXT-X-MAP:URI=\"https://medium.example.net/i\",URI=\"https://medium.example.net/j\"\n",
       3},
      {"growing from the second URI of a tag on",
       "--replace-with https://medium.example.net --tags",
       "#EXT-X-MAP:URI=\"http://long-old-host.example.com/i\",URI=\"http://c/j\",X=1\nhttp://d/k\n",
       "#EXT-X-MAP:URI=\"https://medium.example.net/i\",URI=\"https://medium.example.net/j\",X=1\n"
       "https://medium.example.net/k\n",
       2},
      {"a replacement as long as http://", "--replace-with //abcde",
       "http://\nhttp:///x\nhttp://a/y\n", "//abcde/\n//abcde/x\n//abcde/y\n", 3},
      {"empty body", "--schemes http,https --tags", "", std::nullopt, 0},
  };
  return cases;
}

TEST(RewriteWithOptionsTest, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A nullopt `after` with 0 lines equals the empty Outcome, so cases that must change nothing
    // run through the same four comparisons.
    ExpectEveryWay(c.flags, c.before, {c.after, c.lines});
  }
}

// With the default options the rewrite is today's, byte for byte, and so are
// the dry run's lines.
TEST(RewriteWithOptionsTest, DefaultOptionsGiveStripHosts) {
  const RewriteOptions defaults;
  // If this fails, the comparisons below would say nothing about the default, so the test stops
  // here.
  ASSERT_TRUE(defaults.IsDefault());
  const std::string body =
      "#EXTM3U\nhttp://cdn1:8080/a.ts\nhttps://cdn1/b.ts\nhttp://cdn1\r\n"
      "#EXT-X-MAP:URI=\"http://a/b\"\nhttp://h/x/http://y/z\n";
  std::string today = body;
  const size_t today_lines = StripHostsInPlace(today);
  // The extra parentheses are needed: braces do not keep the preprocessor from splitting the
  // macro's arguments at the comma.
  EXPECT_EQ(InPlace(body, defaults), (Outcome{today, today_lines}));
  const std::vector<ChangedLine> changed = ChangedLines(body);
  const std::vector<RewrittenLine> rewritten = RewrittenLines(body, defaults);
  // ASSERT_ rather than EXPECT_, because the loop indexes both lists by the size of one.
  ASSERT_EQ(rewritten.size(), changed.size());
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_EQ(rewritten[i].before, changed[i].before);
    EXPECT_EQ(rewritten[i].after, changed[i].after);
  }
}

TEST(RewriteWithOptionsTest, DryRunLinesShowTagsBeforeAndAfter) {
  // A named variable, as the `before` views in the result point into it.
  const std::string body =
      "#EXTM3U\n#EXT-X-MAP:URI=\"http://a/i.mp4\",X=\"y\",URI=\"http://a/j\"\r\n"
      "http://a:80\r\nhttp://a/seg.ts";
  const std::vector<RewrittenLine> lines =
      RewrittenLines(body, Options("--tags --replace-with //n"));
  // Three changed lines, not four changed addresses: the tag's two URIs share one entry, and
  // #EXTM3U has none.
  ASSERT_EQ(lines.size(), 3u);
  // The CR before an LF stays in both `before` and `after`, while the LF is in neither.
  EXPECT_EQ(lines[0].before, "#EXT-X-MAP:URI=\"http://a/i.mp4\",X=\"y\",URI=\"http://a/j\"\r");
  EXPECT_EQ(lines[0].after, "#EXT-X-MAP:URI=\"//n/i.mp4\",X=\"y\",URI=\"//n/j\"\r");
  EXPECT_EQ(lines[1].before, "http://a:80\r");
  // An address without a path gains a slash, placed between the replacement and the CR.
  EXPECT_EQ(lines[1].after, "//n/\r");
  // The last line ends with the body, so there is no CR or LF to keep or leave out.
  EXPECT_EQ(lines[2].before, "http://a/seg.ts");
  EXPECT_EQ(lines[2].after, "//n/seg.ts");
}

// Bodies made of pieces that almost form a rewritten line or attribute, so
// that every way of hitting or missing one comes up often.
std::string GeneratedBody(std::mt19937& rng, size_t max_pieces) {
  // clang-format off
  static const std::vector<std::string> pieces = {
      "\nhttp://", "\nhttps://", "\n#EXT-X-MAP:URI=\"http", "http://", "https://", "http:/",
      "htt", "\n", "\n", "\r\n", "\r", "/", "/", "#EXT", "#EXT-X-MAP:",
      "#EXT-X-KEY:METHOD=AES-128,", "URI=\"", "URI=\"", "\"", "\"", ",", ",", ":", "@", "?", "#",
      "[::1]", "]", "cdn1", "cdn1/", "CDN1", "a.example.com", "b.example.com/", "example.com",
      ":8080", "u:p@", "\0"s, "\xff", " ", "x"};
  // clang-format on
  const size_t n = rng() % (max_pieces + 1);
  // n runs from 0 to max_pieces inclusive, so empty bodies come up as well.
  std::string body;
  // Pieces listed twice are drawn twice as often. Plain % on mt19937 output gives the same
  // sequence with any standard library, which the standard does not promise for its distributions,
  // so a seed stands for the same bodies everywhere. Adding or removing a piece changes what all
  // existing seeds generate.
  for (size_t i = 0; i < n; ++i) body += pieces[rng() % pieces.size()];
  return body;
}

RewriteOptions GeneratedOptions(std::mt19937& rng) {
  static const std::vector<std::string_view> patterns = {
      "cdn1", "*.example.com", "*", "cdn1:8080", "[::1]", "*:8080", "c*1", "example.com", "*1*"};
  static const std::vector<std::string_view> prefixes = {"", "//n", "https://new.example.net",
                                                         "http://cdn1", "//abcde"};
  RewriteOptions options;
  // One draw supplies the schemes, the tags flag and the number of patterns from separate bits: 0
  // and 1, 2, then 3 and 4.
  const uint32_t bits = rng();
  // At least one of the two flags is set whatever the bits. Low bits 0 and 1 give {true, false}, 2
  // gives {false, true} and 3 gives both, so the first alone comes up half the time.
  options.schemes = {(bits & 1) != 0 || (bits & 2) == 0, (bits & 2) != 0};
  options.tags = (bits & 4) != 0;
  // No pattern half the time, so that hosts that match none stay the exception.
  for (uint32_t n = (bits >> 3) % 4; n > 1; --n) {
    // Runs once when the two bits hold 2 and twice when they hold 3, and may pick the same pattern
    // both times. The result is dereferenced unchecked, so a pattern added to the list must be one
    // that ParseHostPattern accepts.
    options.hosts.push_back(*ParseHostPattern(patterns[rng() % patterns.size()]));
  }
  options.replacement = prefixes[rng() % prefixes.size()];
  return options;
}

TEST(RewriteWithOptionsTest, AgreesWithTheReferenceOnGeneratedBodies) {
  // A fixed seed, so that the input number in a failure message leads to the same body on the next
  // run.
  std::mt19937 rng(20240612);
  int changed = 0;
  int unchanged = 0;
  for (int i = 0; i < 10000; ++i) {
    const RewriteOptions options = GeneratedOptions(rng);
    // One body in a hundred may have up to 2000 pieces, to reach long inputs without slowing the
    // other runs.
    const std::string body = GeneratedBody(rng, i % 100 == 0 ? 2000 : 50);
    const Outcome want = Reference(options, body);
    const Outcome got = InPlace(body, options);
    // The message shows only the in-place result. If "got" and "want" look alike there, the
    // difference lies in the buffer or the line-by-line way.
    if (got != want || Into(body, options) != want || FromLines(body, options) != want) {
      ADD_FAILURE() << "input " << i << " (" << RewriteOptionsText(options)
                    << "): " << Visible(body) << "\n got " << got << "\nwant " << want;
      // One failing input is enough to work on. Stopping early also keeps the counters low, so the
      // checks after the loop may fail as a consequence.
      break;
    }
    // The conditional yields the counter itself, not a copy, so exactly one of the two goes up.
    ++(want.body ? changed : unchanged);
  }
  // Both outcomes must be common, or the comparison proves little.
  EXPECT_GT(changed, 2000);
  EXPECT_GT(unchanged, 2000);
}

// A limit keeps the first lines of the whole list, each whole (a line of
// several changes included), and still counts them all; the changes in lines
// past the limit touch none of those kept.
TEST(RewriteWithOptionsTest, LinesUpToALimitAreTheFirstOnes) {
  std::mt19937 rng(99);
  // Counts the runs in which the limit really cut a list, leaving some lines but not all.
  int cut = 0;
  for (int i = 0; i < 3000; ++i) {
    const RewriteOptions options = GeneratedOptions(rng);
    const std::string body = GeneratedBody(rng, 80);
    const std::vector<RewrittenLine> all = RewrittenLines(body, options);
    std::string in_place = body;
    // Ties the unlimited list to the in-place count first, since everything below is measured
    // against that list.
    ASSERT_EQ(RewriteHostsInPlace(in_place, options), all.size());
    for (const size_t limit :
         {size_t{0}, size_t{1}, all.size() / 2, all.size() - 1, all.size(), all.size() + 1}) {
      // With 5 changed lines the limits are 0, 1, 2, 4, 5 and 6, which must return 0, 1, 2, 4, 5
      // and 5 lines. With none, all.size() - 1 wraps around to the largest size_t and works as a
      // limit that is never reached.
      SCOPED_TRACE(RewriteOptionsText(options) + ": " + Visible(body) + ", limit " +
                   std::to_string(limit));
      // An arbitrary start value, so that a call that never writes the count does not pass by luck
      // when 0 is expected.
      size_t count = 1234;
      const std::vector<RewrittenLine> first = RewrittenLines(body, options, limit, count);
      EXPECT_EQ(count, all.size());
      ASSERT_EQ(first.size(), std::min(limit, all.size()));
      for (size_t j = 0; j < first.size(); ++j) {
        // Compares addresses, not text: a body may hold the same line twice, and the limited list
        // must point at the same occurrence.
        EXPECT_EQ(first[j].before.data(), all[j].before.data());
        EXPECT_EQ(Visible(first[j].after), Visible(all[j].after));
      }
      // Adds 1 only for a partial list; with 5 lines the limits 1, 2 and 4 count, while 0, 5 and 6
      // do not.
      cut += first.size() < all.size() && first.size() > 0;
    }
  }
  EXPECT_GT(cut, 1000);
}

// --relative: each chosen address becomes the reference from the playlist's
// directory, alone or with the other options.
TEST(RewriteWithOptionsTest, RelativeAddressesLeadFromThePlaylistsDirectory) {
  const struct {
    const char* name;
    const char* flags;
    std::string base;
    std::string before;
    std::optional<std::string> after;
    size_t lines;
  } cases[] = {
      {"deeper, sibling, shallower and the directory itself", "", "/vod/a/",
       "#EXTM3U\nhttp://cdn1/vod/a/seg/1.ts\nhttp://cdn1/vod/b/1.ts\nhttp://cdn1/top.ts\n"
       "http://cdn1/vod/a/\n",
       "#EXTM3U\nseg/1.ts\n../b/1.ts\n../../top.ts\n./\n", 4},
      {"query and fragment kept", "", "/vod/a/", "http://cdn1/vod/a/1.ts?t=a/b#x\n",
       "1.ts?t=a/b#x\n", 1},
      {"an empty path is /", "", "/vod/a/",
       "http://cdn1\nhttp://cdn1?x=/vod/a/1.ts\nhttp://cdn1#f\n",
       "../../\n../../?x=/vod/a/1.ts\n../../#f\n", 3},
      {"line ends stay", "", "/vod/a/", "http://cdn1/vod/a/1.ts\r\nhttp://cdn1/vod/a/2.ts\r",
       "1.ts\r\n2.ts\r", 2},
      {"an encoded key compares as written", "", "/a%20b/",
       "http://cdn1/a%20b/seg.ts\nhttp://cdn1/a b/seg.ts\n", "seg.ts\n../a b/seg.ts\n", 2},
      {"a first segment with a colon", "", "/vod/a/", "http://cdn1/vod/a/x:1.ts\n", "./x:1.ts\n",
       1},
      {"dot segments", "", "/vod/a/", "http://cdn1/vod/./a/../b/1.ts\n", "../b/1.ts\n", 1},
      {"user name and port", "", "/vod/a/", "http://u@cdn1:8080/vod/a/1.ts\n", "1.ts\n", 1},
      {"longer than the address, line after line", "", "/a/b/c/d/e/f/",
       "http://h/1\nhttp://h/2\nhttp://h/a/b/c/d/e/f/3\n",
       "../../../../../../1\n../../../../../../2\n3\n", 3},
      {"only chosen hosts", "--host cdn1", "/vod/a/",
       "http://cdn1/vod/a/1.ts\nhttp://other/vod/a/2.ts\n", "1.ts\nhttp://other/vod/a/2.ts\n", 1},
      {"https when chosen", "--schemes http,https", "/vod/a/",
       "https://cdn1:8443/vod/b/1.ts\nhttp://cdn1/vod/a/2.ts\n", "../b/1.ts\n2.ts\n", 2},
      {"https not chosen", "", "/vod/a/", "https://cdn1/vod/b/1.ts\n", std::nullopt, 0},
      {"tag URIs", "--tags", "/vod/a/",
       "#EXT-X-MAP:URI=\"http://cdn1/vod/a/init.mp4\"\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"http://k/keys/1?v=2\",IV=0x1\n"
       "#EXT-X-I:URI=\"http://a/vod/a/x\",B=\"y\",URI=\"http://a/vod/z\"\n",
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"../../keys/1?v=2\",IV=0x1\n"
       "#EXT-X-I:URI=\"x\",B=\"y\",URI=\"../z\"\n",
       3},
      {"tag URIs longer than the address", "--tags", "/a/b/c/d/e/f/",
       "#EXT-X-I:URI=\"http://a/x\",URI=\"http://a\"\nhttp://a/y",
       "#EXT-X-I:URI=\"../../../../../../x\",URI=\"../../../../../../\"\n../../../../../../y", 2},
      {"what is not an address stays", "--tags", "/vod/a/",
       "HTTP://cdn1/x\n  http://cdn1/x\n/vod/a/1.ts\n#EXT-X-MAP:URI=\"/vod/a/i.mp4\"\n",
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewriteOptions options = Options(c.flags);
    // Set here for all cases, so their flags list only what comes on top of it.
    options.relative = true;
    const Outcome want{c.after, c.lines};
    EXPECT_EQ(InPlace(c.before, options, c.base), want) << "in place";
    EXPECT_EQ(Into(c.before, options, c.base), want) << "into a buffer";
    // There is no comparison with the regular-expression reference, because its adapter has no way
    // to pass a base.
    EXPECT_EQ(FromLines(c.before, options, c.base), want) << "line by line";
  }
}

// The three ways agree on relative addresses too, the in-place one often
// overtaken by references longer than their addresses, and they change the
// lines that the root-relative rewrite changes.
TEST(RewriteWithOptionsTest, RelativeWaysAgreeOnGeneratedBodies) {
  std::mt19937 rng(31);
  // "cdn1/" is also among the generated pieces, so addresses often share a directory with two of
  // these bases. From the base eight levels deep a reference can need 24 bytes of "../", more than
  // many generated addresses are long.
  const std::string_view bases[] = {"/", "/cdn1/", "/a/b/c/d/e/f/g/h/", "/cdn1/x/"};
  int changed = 0;
  for (int i = 0; i < 5000; ++i) {
    RewriteOptions options = GeneratedOptions(rng);
    options.replacement.clear();
    const std::string body = GeneratedBody(rng, i % 100 == 0 ? 2000 : 50);
    // Has to run before `relative` is set, as it measures the root-relative rewrite of the same
    // body.
    const size_t root_lines = Reference(options, body).lines;
    options.relative = true;
    const std::string_view base = bases[rng() % std::size(bases)];
    const Outcome got = InPlace(body, options, base);
    if (got != Into(body, options, base) || got != FromLines(body, options, base) ||
        got.lines != root_lines) {
      // Only the in-place outcome was kept, so the message runs the other two ways again to show
      // all three side by side.
      ADD_FAILURE() << "input " << i << " (" << RewriteOptionsText(options) << ", " << base
                    << "): " << Visible(body) << "\n in place " << got << "\n into "
                    << Into(body, options, base) << "\n lines " << FromLines(body, options, base)
                    << "\n root-relative lines " << root_lines;
      break;
    }
    changed += got.lines > 0;
  }
  // Guards against a generator that hardly ever produces an address to rewrite, in which case the
  // agreement above would mean little.
  EXPECT_GT(changed, 1000);
}

TEST(RewriteWithOptionsTest, DefaultOptionsAgreeWithStripHostsOnGeneratedBodies) {
  std::mt19937 rng(5);
  const RewriteOptions defaults;
  for (int i = 0; i < 5000; ++i) {
    const std::string body = GeneratedBody(rng, 50);
    std::string today = body;
    const size_t lines = StripHostsInPlace(today);
    // StripHostsInPlace leaves a string and a count of 0 when nothing changes, whereas InPlace
    // drops the body then; this brings both to the same shape.
    const Outcome want = lines == 0 ? Outcome{} : Outcome{today, lines};
    // ASSERT_ ends the test at the first disagreement, with the body that caused it in the
    // message.
    ASSERT_EQ(InPlace(body, defaults), want) << Visible(body);
  }
}

// Each changed address counts once, where the rewrite with the same options
// finds it: at a line's start or in a tag's URI value, several in one line
// apart; what the options leave is not counted.
TEST(RewriteWithOptionsTest, CountsTheAddressesItChanges) {
  RewriteOptions tags;
  tags.tags = true;
  // Copied after tags.tags is set, so this one and `relative` below both include tags.
  RewriteOptions cdn1 = tags;
  cdn1.hosts = {*ParseHostPattern("cdn1")};
  RewriteOptions relative = tags;
  relative.relative = true;
  // With tags on, the MAP line has one address and the next tag two, hence 3 in tags; the two
  // lower-case http lines make 2. The https key, the URI whose quote never closes and the
  // upper-case HTTP line count nowhere. Restricting the host to cdn1 drops the cdn2 line and the
  // second URI, which leaves 1 and 2.
  const std::string body =
      "#EXTM3U\n#EXT-X-MAP:URI=\"http://cdn1/i.mp4\"\n"
      "#EXT-X-I:URI=\"http://cdn1/a\",X=1,URI=\"http://cdn2/b\"\n"
      "#EXT-X-KEY:URI=\"https://k/1\"\n#EXT-X-OPEN:URI=\"http://cdn1/x\n"
      "http://cdn1/1.ts\nhttp://cdn2/2.ts\nHTTP://cdn1/3.ts\n";
  const struct {
    std::string_view name;
    // A reference, which works for the temporary in the first row too: binding it in the braces
    // extends its life to that of the array.
    const RewriteOptions& options;
    size_t in_lines, in_tags;
  } cases[] = {
      {"default", RewriteOptions{}, 2, 0},
      {"tags", tags, 2, 3},
      {"tags on one host", cdn1, 1, 2},
      {"relative tags", relative, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangedAddresses counted = CountChangedAddresses(body, c.options);
    EXPECT_EQ(counted.in_lines, c.in_lines);
    EXPECT_EQ(counted.in_tags, c.in_tags);
    // As many lines change as the rewrite counts, however many addresses each holds.
    std::string rewritten = body;
    // The + 2 stands for the two tag lines, whose count does not depend on how many of their URIs
    // change. It holds for these rows because each one with tags on changes something in both
    // lines; a row that touched only one of them would need another formula.
    EXPECT_EQ(RewriteHostsInPlace(rewritten, c.options), c.in_lines + (c.in_tags > 0 ? 2 : 0));
  }
  EXPECT_EQ(CountChangedAddresses("", tags).in_lines + CountChangedAddresses("", tags).in_tags, 0u);
}

// Of each rewritten line only the first bytes asked for are kept, whichever
// piece of the line they end in; the rest is counted.
TEST(RewriteWithOptionsTest, LinesKeepTheirFirstBytesOnly) {
  RewriteOptions tags;
  tags.tags = true;
  // Short on purpose, so that the limits below can end inside it.
  tags.replacement = "//n";
  const std::string body =
      "#EXT-X-I:URI=\"http://cdn1/a\",URI=\"http://cdn2/b\"\nhttp://cdn1/x.ts\n";
  // 32 bytes long, with the first "//n" in bytes 15 to 17. Keeping 3 therefore stops in the tag's
  // name, 15 and 16 stop within the replacement, 32 keeps exactly the whole line and 99 asks for
  // more than there is.
  const std::string first = "#EXT-X-I:URI=\"//n/a\",URI=\"//n/b\"";
  for (const size_t kept :
       {size_t{0}, size_t{3}, size_t{15}, size_t{16}, first.size(), size_t{99}}) {
    SCOPED_TRACE(kept);
    size_t count = 0;
    // The line limit of 10 is above the two changed lines, so only `kept` shortens anything. The
    // base is spelled out because `kept` comes after it.
    const std::vector<RewrittenLine> lines = RewrittenLines(body, tags, 10, count, "/", kept);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(lines[0].after, first.substr(0, kept));
    // Nothing is lost from the total: keeping 16 of 32 bytes must leave 16 in after_more, and
    // keeping 99 must leave 0.
    EXPECT_EQ(lines[0].after.size() + lines[0].after_more, first.size());
    EXPECT_EQ(lines[1].after, std::string("//n/x.ts").substr(0, kept));
    // The limit applies to each line by itself. "//n/x.ts" has 8 bytes, so keeping 3 gives "//n"
    // with 5 more, and keeping 15 already gives the whole line.
    EXPECT_EQ(lines[1].after.size() + lines[1].after_more, 8u);
  }
}

}  // namespace
}  // namespace playlist
