/*
 * Pins down how a DASH manifest is recognised, how its addresses are found and how they are
 * replaced, comparing results byte for byte. Most checks pass a literal manifest through
 * RewriteManifest with a callback that decides each address; LineRuleRewrite builds that callback
 * from the options, while some tests supply their own to force escaping or a failure.
 * VisitManifestAddresses takes the read-only route over the same addresses, and the error table
 * holds both routes to one message. The tests share no state and need no order; the two helpers at
 * the top only shorten the setup.
 */
#include "playlist/dash_manifest.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "playlist/rewrite_options.h"

namespace playlist {
namespace {

using namespace std::literals;

// The manifest as the default rewrite leaves it; "unchanged" when no address
// changed, or the error's text.
std::string Rewritten(std::string_view body, const RewriteOptions& options = {}) {
  // The callback gets one address at a time and knows nothing of XML; finding the addresses,
  // decoding them and splicing the results back is left to RewriteManifest.
  auto rewritten = RewriteManifest(body, LineRuleRewrite(options));
  // An error comes back through the same string as a body, so a table row can expect either one
  // without a second kind of check.
  if (!rewritten) return rewritten.error().text;
  // The word takes the place of the body here, so a row that expects "unchanged" checks the count
  // of changed addresses and does not compare bytes.
  if (rewritten->addresses_changed == 0) return "unchanged";
  return rewritten->body;
}

// Precondition: the prefix must be one that ParseReplacement accepts, because its result is
// dereferenced without a check. Everything else in the options keeps its default.
RewriteOptions WithReplacement(std::string_view prefix) {
  RewriteOptions options;
  options.replacement = *ParseReplacement(prefix);
  return options;
}

// The answer depends on the first element alone, after a byte order mark, white space, comments,
// processing instructions and a document type declaration. The name must match in full and in
// case, with or without a prefix: "<mpd:MPD ...>" counts, "<MPDX/>" and "<mpd/>" do not. The tag
// has to be complete, so "<MPD" fails while "<MPD>" without an end tag passes.
TEST(DashManifest, TellsAManifestByItsFirstElement) {
  // One row has no element at all: a declaration with an internal subset that names MPD is enough
  // to be taken for a manifest. The rewrite then refuses such a body with a message of its own, as
  // the error table further down shows.
  const struct {
    std::string_view body;
    bool manifest;
  } cases[] = {
      {"<MPD/>", true},
      {"<MPD>", true},  // well-formed or not: that is for the rewrite to say
      {"<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by a packager -->\n\r\n<MPD\n>",
       true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><MPD/>", true},
      {"<?xml-stylesheet href=\"a.xsl\"?><MPD/>", true},
      {"#EXTM3U\nhttp://cdn1/a.ts\n", false},
      {"", false},
      {"<MPD", false},
      {"<MPDX/>", false},
      {"<mpd/>", false},
      {"<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\"/>", true},
      {"<x:MPDX/>", false},
      {"<Period><MPD/></Period>", false},
      {"<!DOCTYPE MPD><MPD/>", true},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE MPD [ <!ENTITY a \"b\"> ]>", true},
      {"<!DOCTYPE html><html/>", false},
      {"<!-- never closed <MPD/>", false},
      {"x<MPD/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the trace
    // names the row.
    EXPECT_EQ(IsDashManifest(c.body), c.manifest);
  }
}

// The common layouts, each rewritten to the byte: every address the default
// rewrite changes, every other byte (declaration, comments, attribute order
// and quotes, white space, other attributes and texts) as it stands.
TEST(DashManifest, RewritesTheAddressesOfTheCommonLayouts) {
  // Rows whose MPD declares no namespace are rewritten just like the one that declares the DASH
  // namespace, so a bare name is taken as the manifest's own. The https address in the SegmentList
  // row stays, since the default options cover http only.
  const struct {
    std::string_view name;
    std::string_view before;
    std::string_view after;
  } cases[] = {
      {"SegmentTemplate, BaseURL at MPD level",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\">\n"
       "  <BaseURL>http://cdn1.example.com:8080/vod/</BaseURL>\n"
       "  <Period id=\"p0\">\n"
       "    <AdaptationSet mimeType=\"video/mp4\">\n"
       "      <SegmentTemplate timescale=\"90000\" "
       "initialization=\"http://cdn1/vod/$RepresentationID$/init.mp4\"\n"
       "                       media='http://cdn1/vod/$RepresentationID$/$Number%05d$.m4s' "
       "startNumber=\"1\"/>\n"
       "      <Representation id=\"720p\" bandwidth=\"3000000\"/>\n"
       "    </AdaptationSet>\n"
       "  </Period>\n"
       "</MPD>\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\">\n"
       "  <BaseURL>/vod/</BaseURL>\n"
       "  <Period id=\"p0\">\n"
       "    <AdaptationSet mimeType=\"video/mp4\">\n"
       "      <SegmentTemplate timescale=\"90000\" "
       "initialization=\"/vod/$RepresentationID$/init.mp4\"\n"
       "                       media='/vod/$RepresentationID$/$Number%05d$.m4s' "
       "startNumber=\"1\"/>\n"
       "      <Representation id=\"720p\" bandwidth=\"3000000\"/>\n"
       "    </AdaptationSet>\n"
       "  </Period>\n"
       "</MPD>\n"},
      {"SegmentList, BaseURL at Representation level",
       "<MPD><Period><AdaptationSet><Representation id=\"a\">\r\n"
       "<BaseURL>http://cdn2/a/</BaseURL>\r\n"
       "<SegmentList duration=\"10\">\r\n"
       "<Initialization sourceURL=\"http://cdn2/a/init.mp4\" range=\"0-99\"/>\r\n"
       "<SegmentURL media=\"http://cdn2/a/1.m4s\" index=\"http://cdn2/a/1.sidx\"/>\r\n"
       "<SegmentURL media=\"seg/2.m4s\" mediaRange=\"0-999\"/>\r\n"
       "<SegmentURL media=\"https://cdn2/a/3.m4s\"/>\r\n"
       "</SegmentList></Representation></AdaptationSet></Period></MPD>",
       "<MPD><Period><AdaptationSet><Representation id=\"a\">\r\n"
       "<BaseURL>/a/</BaseURL>\r\n"
       "<SegmentList duration=\"10\">\r\n"
       "<Initialization sourceURL=\"/a/init.mp4\" range=\"0-99\"/>\r\n"
       "<SegmentURL media=\"/a/1.m4s\" index=\"/a/1.sidx\"/>\r\n"
       "<SegmentURL media=\"seg/2.m4s\" mediaRange=\"0-999\"/>\r\n"
       "<SegmentURL media=\"https://cdn2/a/3.m4s\"/>\r\n"
       "</SegmentList></Representation></AdaptationSet></Period></MPD>"},
      {"SegmentBase, BaseURL at AdaptationSet level",
       "<MPD><Period><AdaptationSet><BaseURL>http://cdn3/audio/</BaseURL>"
       "<Representation><BaseURL>http://cdn3/audio/en.mp4</BaseURL>"
       "<SegmentBase indexRange=\"800-1999\"><Initialization sourceURL=\"http://cdn3/i.mp4\" "
       "range=\"0-799\"/><RepresentationIndex sourceURL=\"http://cdn3/en.sidx\"/></SegmentBase>"
       "</Representation></AdaptationSet></Period></MPD>",
       "<MPD><Period><AdaptationSet><BaseURL>/audio/</BaseURL>"
       "<Representation><BaseURL>/audio/en.mp4</BaseURL>"
       "<SegmentBase indexRange=\"800-1999\"><Initialization sourceURL=\"/i.mp4\" "
       "range=\"0-799\"/><RepresentationIndex sourceURL=\"/en.sidx\"/></SegmentBase>"
       "</Representation></AdaptationSet></Period></MPD>"},
      {"several periods, BaseURL at Period level, Location, xlink:href",
       "<MPD type=\"dynamic\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<Location>http://origin/live.mpd</Location>"
       "<Period id=\"1\"><BaseURL>http://cdn1/p1/</BaseURL></Period>"
       "<Period id=\"2\" xlink:href=\"http://ads/p2.xml\" xlink:actuate=\"onLoad\"/>"
       "<Period id=\"3\"><BaseURL>http://cdn2/p3/</BaseURL><BaseURL>http://cdn3/p3/</BaseURL>"
       "</Period></MPD>",
       "<MPD type=\"dynamic\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<Location>/live.mpd</Location>"
       "<Period id=\"1\"><BaseURL>/p1/</BaseURL></Period>"
       "<Period id=\"2\" xlink:href=\"/p2.xml\" xlink:actuate=\"onLoad\"/>"
       "<Period id=\"3\"><BaseURL>/p3/</BaseURL><BaseURL>/p3/</BaseURL>"
       "</Period></MPD>"},
      {"references: matched as meant, kept as written outside the change",
       "<MPD><SegmentURL media=\"http://cdn1/a?x=1&amp;y=2\"/>"
       "<SegmentURL media=\"http://cdn&#49;/b&#x2F;c\"/>"
       "<SegmentURL media=\"&#104;ttp://cdn1/&#x64;\"/>"
       "<SegmentURL media=\"http&#58;//cdn1&#47;e\"/>"
       "<BaseURL>http://cdn1/f/&lt;&gt;</BaseURL></MPD>",
       "<MPD><SegmentURL media=\"/a?x=1&amp;y=2\"/>"
       "<SegmentURL media=\"/b&#x2F;c\"/>"
       "<SegmentURL media=\"/&#x64;\"/>"
       "<SegmentURL media=\"&#47;e\"/>"
       "<BaseURL>/f/&lt;&gt;</BaseURL></MPD>"},
      {"comments and CDATA in a text stay",
       "<!-- a manifest --><MPD><!-- <BaseURL>http://x/</BaseURL> -->"
       "<BaseURL><!-- primary -->http://cdn1/a/<!-- end --></BaseURL>"
       "<BaseURL><![CDATA[http://cdn1/b/]]></BaseURL>"
       "<BaseURL>http://<![CDATA[cdn1]]>/c/</BaseURL>"
       "<BaseURL><?note here?>http://cdn1/d/</BaseURL></MPD>",
       "<!-- a manifest --><MPD><!-- <BaseURL>http://x/</BaseURL> -->"
       "<BaseURL><!-- primary -->/a/<!-- end --></BaseURL>"
       "<BaseURL><![CDATA[/b/]]></BaseURL>"
       "<BaseURL><![CDATA[]]>/c/</BaseURL>"
       "<BaseURL><?note here?>/d/</BaseURL></MPD>"},
      {"white space around a text's address stays; attribute white space as XML reads it",
       "<MPD>\n  <BaseURL>\n    http://cdn1/a/\n  </BaseURL>\n"
       "  <SegmentURL media=\" http://cdn1/b.m4s\t\" />\n</MPD>",
       "<MPD>\n  <BaseURL>\n    /a/\n  </BaseURL>\n"
       "  <SegmentURL media=\" /b.m4s\t\" />\n</MPD>"},
      {"only addresses: other attributes and texts, and tags inside an address, stay",
       "<MPD id=\"http://cdn1/id\"><ProgramInformation moreInformationURL=\"http://cdn1/i\">"
       "<Title>http://cdn1/title</Title></ProgramInformation>\n"
       "http://cdn1/not-a-line-here\n"
       "<BaseURL>http://cdn1/a/<b/></BaseURL><BaseURL/><SegmentURL media=\"\"/></MPD>",
       "unchanged"},
      {"an address without a path keeps it as /",
       "<MPD><BaseURL>http://cdn1:8080</BaseURL><SegmentURL media=\"http://cdn1?x=1\"/>"
       "<SegmentURL media=\"http://cdn1#t\"/></MPD>",
       "<MPD><BaseURL>/</BaseURL><SegmentURL media=\"/?x=1\"/><SegmentURL media=\"/#t\"/></MPD>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole document is compared, so a changed quote, line ending or space anywhere fails the
    // row, not just a wrong address.
    EXPECT_EQ(Rewritten(c.before), c.after);
  }
}

// The rewrite options apply to addresses as to lines; what is written is
// escaped as its place needs, and only the part that differs is written.
TEST(DashManifest, AppliesTheRewriteOptions) {
  RewriteOptions https = WithReplacement("https://new.example.net/v");
  RewriteOptions both;
  // Without this the https address in the last row would be left alone, because the default takes
  // http only.
  both.schemes = *ParseSchemes("http,https");
  // The pattern is held against the host without its port: b.example.com:80 matches and is
  // rewritten, cdn.example.net does not match and stays.
  both.hosts.push_back(*ParseHostPattern("*.example.com"));
  const struct {
    std::string_view name;
    // A reference, not a copy: the options objects have to be declared before the table and
    // outlive it.
    const RewriteOptions& options;
    std::string_view before;
    std::string_view after;
  } cases[] = {
      {"--replace-with in attributes and texts", https,
       "<MPD><BaseURL>http://cdn1/a/</BaseURL><SegmentURL media='http://cdn1/1.m4s'/></MPD>",
       "<MPD><BaseURL>https://new.example.net/v/a/</BaseURL>"
       "<SegmentURL media='https://new.example.net/v/1.m4s'/></MPD>"},
      {"only the differing part is written: a reference in the kept part stays", https,
       "<MPD><SegmentURL media=\"http://cdn1/&#x61;.m4s\"/>"
       "<SegmentURL media=\"http://cdn1&#47;b.m4s\"/></MPD>",
       "<MPD><SegmentURL media=\"https://new.example.net/v/&#x61;.m4s\"/>"
       "<SegmentURL media=\"https://new.example.net/v&#47;b.m4s\"/></MPD>"},
      {"an address without a path keeps it as /, after the replacement", https,
       "<MPD><BaseURL>http://old.example:8080</BaseURL><SegmentURL media='http://cdn?x=1'/></MPD>",
       "<MPD><BaseURL>https://new.example.net/v/</BaseURL>"
       "<SegmentURL media='https://new.example.net/v/?x=1'/></MPD>"},
      {"already rewritten: unchanged", https,
       "<MPD><BaseURL>https://new.example.net/v/a/</BaseURL></MPD>", "unchanged"},
      {"--schemes and --host", both,
       "<MPD><BaseURL>https://a.example.com/x/</BaseURL><BaseURL>http://b.example.com:80/y/"
       "</BaseURL><BaseURL>http://cdn.example.net/z/</BaseURL></MPD>",
       "<MPD><BaseURL>/x/</BaseURL><BaseURL>/y/"
       "</BaseURL><BaseURL>http://cdn.example.net/z/</BaseURL></MPD>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rewritten(c.before, c.options), c.after);
  }
}

// A rewrite of another kind (as a resolution against BaseURL would be) may
// put any characters anywhere: each is escaped for the place it lands in.
TEST(DashManifest, EscapesWhatItWritesForItsPlace) {
  // Returning true reports the address as changed, and the out parameter then holds the new
  // address in plain characters. Escaping is not the callback's task. The text mixes each
  // character that XML may need escaped with "]]>", which may not stand in character data.
  const AddressRewrite odd = [](const ManifestAddress& address, std::string& rewritten) {
    rewritten = "a&b<c>d\"e'f]]>g";
    rewritten += address.value;
    return true;
  };
  // The digits 1 to 4 mark the four places an address can stand in: a double-quoted attribute, a
  // single-quoted one, plain text and a CDATA section. The empty Location adds a fifth address
  // with nothing in it to keep.
  auto rewritten = RewriteManifest(
      "<MPD><X media=\"1\" index='2'/><BaseURL>3</BaseURL><BaseURL><![CDATA[4]]></BaseURL>"
      "<Location></Location></MPD>",
      odd);
  ASSERT_TRUE(rewritten) << rewritten.error().text;
  // Five, because the empty Location is offered to the callback too and the callback changes
  // whatever it is given.
  EXPECT_EQ(rewritten->addresses_changed, 5u);
  // An attribute escapes &, < and just the quote that delimits it, so > and the other quote stay.
  // Text escapes &, < and >, which also breaks up "]]>", and leaves both quotes. Nothing can be
  // escaped inside CDATA, so the new characters go in front of the kept "4", between an emptied
  // section and a reopened one.
  EXPECT_EQ(rewritten->body,
            "<MPD><X media=\"a&amp;b&lt;c>d&quot;e'f]]>g1\" index='a&amp;b&lt;c>d\"e&apos;f]]>g2'/>"
            "<BaseURL>a&amp;b&lt;c&gt;d\"e'f]]&gt;g3</BaseURL>"
            "<BaseURL><![CDATA[]]>a&amp;b&lt;c&gt;d\"e'f]]&gt;g<![CDATA[4]]></BaseURL>"
            "<Location>a&amp;b&lt;c&gt;d\"e'f]]&gt;g</Location></MPD>");
}

// What a counter of addresses (or a resolution against BaseURL) is shown.
TEST(DashManifest, VisitsEachAddressWithTheBasesInScope) {
  // The first BaseURL has blanks around it and a reference inside it, to tell the decoded value
  // from the written form. The second Period has no BaseURL, to show that the bases of the first
  // end with it.
  const std::string_view body =
      "<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
      "<BaseURL> http://cdn1/&amp;/ </BaseURL><Location>http://o/m.mpd</Location>"
      "<Period xlink:href=\"http://ads/p.xml\"><BaseURL>p/</BaseURL><BaseURL>q/</BaseURL>"
      "<AdaptationSet><SegmentTemplate media=\"$Number$.m4s\" initialization=\"i.mp4\"/>"
      "</AdaptationSet></Period>"
      "<Period><SegmentList><SegmentURL media=\"s.m4s\" index=\"s.sidx\"/></SegmentList>"
      "</Period></MPD>";
  // Owns its strings, so the comparison after the walk does not depend on how long the views in a
  // ManifestAddress stay valid.
  struct Seen {
    std::string element, attribute, value, written, bases;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  auto visited = VisitManifestAddresses(body, [&](const ManifestAddress& a) {
    std::string bases;
    for (const std::string& base : a.bases) bases += "[" + base + "]";
    seen.push_back({std::string(a.element), std::string(a.attribute), std::string(a.value),
                    std::string(a.written), bases});
  });
  ASSERT_TRUE(visited) << visited.error().text;
  // Addresses come in document order, and attributes in the order they are written, which is why
  // media precedes initialization. The attribute is empty for an address in a text. Bases are
  // decoded but not resolved against each other: "p/" is listed as it stands, and "q/" never joins
  // the list because only the first BaseURL of a level counts.
  const std::vector<Seen> expected = {
      {"BaseURL", "", "http://cdn1/&/", "http://cdn1/&amp;/", ""},
      // A Location resolves against the manifest's own address, not a BaseURL.
      {"Location", "", "http://o/m.mpd", "http://o/m.mpd", ""},
      {"Period", "xlink:href", "http://ads/p.xml", "http://ads/p.xml", "[http://cdn1/&/]"},
      {"BaseURL", "", "p/", "p/", "[http://cdn1/&/]"},
      // Another BaseURL beside the first is resolved as the first is.
      {"BaseURL", "", "q/", "q/", "[http://cdn1/&/]"},
      {"SegmentTemplate", "media", "$Number$.m4s", "$Number$.m4s", "[http://cdn1/&/][p/]"},
      {"SegmentTemplate", "initialization", "i.mp4", "i.mp4", "[http://cdn1/&/][p/]"},
      {"SegmentURL", "media", "s.m4s", "s.m4s", "[http://cdn1/&/]"},
      {"SegmentURL", "index", "s.sidx", "s.sidx", "[http://cdn1/&/]"},
  };
  // Not an ASSERT: with a missing or surplus address the loop still runs and shows where the two
  // lists part.
  EXPECT_EQ(seen.size(), expected.size());
  // Bounded by the shorter list, so a wrong count cannot make the loop read past the end of
  // either.
  for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
    SCOPED_TRACE(i);
    // Compared field by field, so a failure names the field that differs and prints both values.
    EXPECT_EQ(seen[i].element, expected[i].element);
    EXPECT_EQ(seen[i].attribute, expected[i].attribute);
    EXPECT_EQ(seen[i].value, expected[i].value);
    EXPECT_EQ(seen[i].written, expected[i].written);
    EXPECT_EQ(seen[i].bases, expected[i].bases);
  }
}

// -n -v shows each changed address as written, before and after, up to a
// limit; the count covers them all.
TEST(DashManifest, KeepsTheFirstChangesAsWritten) {
  // The last argument is the limit on kept changes. Three addresses change here and two are kept,
  // so the count and the list have to differ.
  auto rewritten = RewriteManifest(
      "<MPD><BaseURL>\n http://cdn1/a/ </BaseURL><SegmentURL media=\"http://cdn1/b?x&amp;y\"/>"
      "<SegmentURL media=\"http://cdn1/c\"/></MPD>",
      LineRuleRewrite(RewriteOptions()), 2);
  ASSERT_TRUE(rewritten) << rewritten.error().text;
  EXPECT_EQ(rewritten->addresses_changed, 3u);
  // ASSERT, because the lines below index the list and would read past its end if it were shorter.
  ASSERT_EQ(rewritten->shown.size(), 2u);
  // The line feed and blanks around the address are not part of it. In the second change the &amp;
  // is kept as written, not shown as a plain &.
  EXPECT_EQ(rewritten->shown[0].before, "http://cdn1/a/");
  EXPECT_EQ(rewritten->shown[0].after, "/a/");
  EXPECT_EQ(rewritten->shown[1].before, "http://cdn1/b?x&amp;y");
  EXPECT_EQ(rewritten->shown[1].after, "/b?x&amp;y");
}

// A manifest that is not well-formed is refused with where and what, in the
// XML parser's words; so is one that this reader does not follow.
TEST(DashManifest, NamesLineAndColumnOfWhatIsNotWellFormed) {
  const struct {
    // The UTF-16 row needs its sv suffix: built from a plain literal, the view would end at the
    // first zero byte and hold three bytes.
    std::string_view body;
    // Lines and columns count from 1, and columns count characters, not bytes. In
    // "<MPD><Period></MPD>" the end tag opens at column 14 and its name, where the mismatch is
    // reported, at 16. In the row with two accented letters before the "<", the bad character is
    // the fourth, although it begins at the sixth byte. An unclosed token is reported where it
    // begins.
    std::string_view error;
  } cases[] = {
      {"<MPD><Period></MPD>", "not well-formed XML at line 1, column 16: mismatched tag"},
      {"<MPD>\n  <Period>\n", "not well-formed XML at line 3, column 1: no element found"},
      {"<MPD>\n<BaseURL>http://cdn1/a?x=1&y=2</BaseURL></MPD>",
       "not well-formed XML at line 2, column 29: not well-formed (invalid token)"},
      {"<MPD><BaseURL>&nbsp;</BaseURL></MPD>",
       "not well-formed XML at line 1, column 15: undefined entity"},
      {"<MPD><X media=\"&#0;\"/></MPD>",
       "not well-formed XML at line 1, column 16: reference to invalid character number"},
      {"<MPD><X media=\"a\" media=\"b\"/></MPD>",
       "not well-formed XML at line 1, column 19: duplicate attribute"},
      {"<MPD xmlns:a=\"urn:x\" xmlns:b=\"urn:x\"><X a:media=\"1\" b:media=\"2\"/></MPD>",
       "not well-formed XML at line 1, column 38: duplicate attribute"},
      {"<MPD><X media=a/></MPD>",
       "not well-formed XML at line 1, column 15: not well-formed (invalid token)"},
      {"<MPD/>\n<MPD/>", "not well-formed XML at line 2, column 1: junk after document element"},
      {"<MPD>\n\xC3\xA9\xC3\xA9<\xC3\x97/></MPD>",
       "not well-formed XML at line 2, column 4: not well-formed (invalid token)"},
      {"<MPD>\xC3(</MPD>",
       "not well-formed XML at line 1, column 6: not well-formed (invalid token)"},
      {"<MPD><X xl:href=\"http://a/\"/></MPD>",
       "not well-formed XML at line 1, column 6: unbound prefix"},
      {"<MPD><X media=\"http://cdn1/", "not well-formed XML at line 1, column 6: unclosed token"},
      {"<?xml version='1.0' encoding='EBCDIC'?><MPD/>",
       "not well-formed XML at line 1, column 31: unknown encoding"},
      // What this reader refuses: entities declared in the manifest, a
      // reference to one it cannot know, UTF-16.
      {"<!DOCTYPE MPD [\n  <!ENTITY h \"http://cdn1\">\n]>\n<MPD><BaseURL>&h;/a/</BaseURL></MPD>",
       "not read at line 1, column 15: a document type declaration with an internal subset is "
       "not read (its entities could make any text mean something else)"},
      {"<!DOCTYPE MPD SYSTEM \"mpd.dtd\"><MPD><BaseURL>&h;/a/</BaseURL></MPD>",
       "not read at line 1, column 46: the entity \"&h;\" is not defined here"},
      {"\xFF\xFE<\0M\0P\0D\0/\0>\0"sv,
       "not read at line 1, column 1: a document in UTF-16 is not "
       "read here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Rewritten(c.body), c.error);
    // The callback does nothing, since only the outcome matters: reading without rewriting has to
    // refuse the same bodies with the same words.
    auto visited = VisitManifestAddresses(c.body, [](const ManifestAddress&) {});
    // error() may only be read from a result that holds an error, so a success has to end the test
    // here.
    ASSERT_FALSE(visited);
    EXPECT_EQ(visited.error().text, c.error);
  }
}

// Namespaces as the parser resolves them: a prefix bound to the manifest's
// namespace or XLink's, whatever it is called, is theirs; names in another
// namespace are no addresses, and a plain document type declaration is read.
TEST(DashManifest, ReadsNamesByTheirNamespaces) {
  // Three addresses change: the prefixed BaseURL, the xl:href and the plain media. The href
  // without a prefix stays, because an attribute without one is in no namespace and so is not
  // XLink's. In the SegmentURL the prefix x is used before the xmlns:x that binds it; a
  // declaration holds for its whole tag, so the order makes no difference.
  EXPECT_EQ(Rewritten("<?xml version=\"1.0\"?>\n<!DOCTYPE MPD>\n"
                      "<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\" "
                      "xmlns:xl=\"http://www.w3.org/1999/xlink\">"
                      "<mpd:BaseURL>http://cdn1/a/</mpd:BaseURL>"
                      "<mpd:Period xl:href=\"http://cdn1/p.xml\" href=\"http://cdn1/no\">"
                      "<x:BaseURL xmlns:x=\"urn:other\">http://cdn1/no/</x:BaseURL>"
                      "<x:S xmlns:x=\"urn:other\" media=\"http://cdn1/no\"/>"
                      "<mpd:SegmentURL x:media=\"http://cdn1/no\" media=\"http://cdn1/s\" "
                      "xmlns:x=\"urn:other\"/></mpd:Period></mpd:MPD>"),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE MPD>\n"
            "<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\" "
            "xmlns:xl=\"http://www.w3.org/1999/xlink\">"
            "<mpd:BaseURL>/a/</mpd:BaseURL>"
            "<mpd:Period xl:href=\"/p.xml\" href=\"http://cdn1/no\">"
            "<x:BaseURL xmlns:x=\"urn:other\">http://cdn1/no/</x:BaseURL>"
            "<x:S xmlns:x=\"urn:other\" media=\"http://cdn1/no\"/>"
            "<mpd:SegmentURL x:media=\"http://cdn1/no\" media=\"/s\" "
            "xmlns:x=\"urn:other\"/></mpd:Period></mpd:MPD>");
  // The attribute is named as written.
  std::vector<std::string> attributes;
  // The prefix here is l rather than the usual xlink, so a fixed name in the report would show up
  // as a mismatch.
  auto visited = VisitManifestAddresses(
      "<MPD xmlns:l=\"http://www.w3.org/1999/xlink\"><Period l:href=\"p.xml\"/></MPD>",
      [&](const ManifestAddress& a) { attributes.emplace_back(a.attribute); });
  ASSERT_TRUE(visited) << visited.error().text;
  EXPECT_EQ(attributes, std::vector<std::string>{"l:href"});
}

// A start tag of 100,000 attributes: its address found after all the others,
// and a duplicate at its end found by the parser (bench/dash_manifest_bench.cc
// measures how long either takes).
TEST(DashManifest, ReadsAStartTagOfManyAttributes) {
  // The tag is left open on purpose; each check below closes it with an ending of its own.
  std::string body = "<MPD><SegmentURL";
  // The names run from a0 to a99999 without a repeat, so a duplicate can only come from what a
  // check appends.
  for (int i = 0; i < 100000; ++i) body += " a" + std::to_string(i) + "=\"x\"";
  const std::string rewritten = Rewritten(body + " media=\"http://cdn1/s.m4s\"/></MPD>");
  EXPECT_EQ(rewritten, body + " media=\"/s.m4s\"/></MPD>");
  // a5 is already among the generated names. Only the end of the message is compared, because the
  // position before it depends on the length of the body.
  EXPECT_TRUE(Rewritten(body + " a5=\"y\"/></MPD>").ends_with(": duplicate attribute"));
}

// Memory that runs out while the parser reads (here in the rewrite of an
// address) ends the manifest's read with a message: nothing is thrown
// through the parser.
TEST(DashManifest, MemoryThatRunsOutFailsTheManifest) {
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void, which is no answer to whether the address changed.
  const AddressRewrite exhausted = [](const ManifestAddress&, std::string&) -> bool {
    // Thrown by hand, so the test takes the out-of-memory path without using up any memory.
    throw std::bad_alloc();
  };
  auto rewritten = RewriteManifest("<MPD><BaseURL>http://cdn1/a/</BaseURL></MPD>", exhausted);
  ASSERT_FALSE(rewritten);
  // Unlike the errors about the XML itself, this message has no line or column.
  EXPECT_EQ(rewritten.error().text, "too big to read in the memory this run has");
}

// In ISO-8859-1 the bytes from 0x80 on are kept as they stand where nothing
// changes, and a character beyond ASCII that is written is a reference.
TEST(DashManifest, TakesOtherEncodingsAsTheyAre) {
  // \xE9 is one byte and a whole character in ISO-8859-1, but no valid UTF-8 on its own here. The
  // body must come out with that same byte, in the untouched attribute as well as in the rewritten
  // addresses.
  EXPECT_EQ(Rewritten("<?xml version='1.0' encoding='ISO-8859-1'?><MPD t=\"\xE9\">"
                      "<BaseURL>http://cdn1/\xE9/</BaseURL><S media=\"http://cdn1/\xE9\"/></MPD>"),
            "<?xml version='1.0' encoding='ISO-8859-1'?><MPD t=\"\xE9\">"
            "<BaseURL>/\xE9/</BaseURL><S media=\"/\xE9\"/></MPD>");
  const AddressRewrite accented = [](const ManifestAddress& address, std::string& rewritten) {
    // Callbacks work in UTF-8 whatever the document's encoding: the source byte \xE8 arrives as
    // the two bytes \xC3\xA8, and the new address is returned the same way.
    rewritten = "\xC3\xA9/" + std::string(address.value);  // U+00E9, as the parser hands it
    return true;
  };
  auto rewritten = RewriteManifest(
      "<?xml version='1.0' encoding='ISO-8859-1'?><MPD><BaseURL>\xE8</BaseURL>"
      "<BaseURL><![CDATA[a]]></BaseURL><S media='b'/></MPD>",
      accented);
  ASSERT_TRUE(rewritten) << rewritten.error().text;
  // Character references keep the result valid in the declared encoding, where the two UTF-8 bytes
  // would read as two other characters. &#xE8; is the same character as the source byte \xE8,
  // since ISO-8859-1 maps each byte to the code point of that number. A reference means nothing
  // inside CDATA, so the new part again goes in front of the section that keeps "a".
  EXPECT_EQ(rewritten->body,
            "<?xml version='1.0' encoding='ISO-8859-1'?><MPD><BaseURL>&#xE9;/&#xE8;</BaseURL>"
            "<BaseURL><![CDATA[]]>&#xE9;/<![CDATA[a]]></BaseURL><S media='&#xE9;/b'/></MPD>");
}

}  // namespace
}  // namespace playlist
