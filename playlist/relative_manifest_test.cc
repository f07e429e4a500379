/*
 * Checks the relative rewrite of DASH manifests in two independent ways: by the exact text it
 * produces, and by where each address leads before and after. For the second, Resolved walks a
 * manifest's addresses and folds the bases around each one with Against, which plays the part of a
 * player and counts rewritten hosts as the manifest's own. Equal places then mean that the shorter
 * references still reach the same objects. The other tests cover the check for inherited segment
 * addresses, and the cost and size limit of very deep nesting.
 */
#include "playlist/relative_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "playlist/dash_manifest.h"
#include "playlist/rewrite_options.h"
#include "testing/reference_resolver.h"

namespace playlist {
namespace {

using testing_support::Named;
using testing_support::Resolve;

// The hosts the rewrite takes off: their objects are the bucket's, at the
// same paths, so after the rewrite they are served from the manifest's own.
bool Rewritten(std::string_view scheme, std::string_view authority) {
  // A port does not matter: "cdn1:8080" is compared as "cdn1". Without a colon, find gives npos
  // and the whole authority is taken.
  const std::string_view host = authority.substr(0, authority.find(':'));
  return scheme == "http" && (host == "cdn1" || host == "cdn2");
}

// Where an address leads, as a player resolves it: a host ("" for the
// manifest's own, or a rewritten one) and a path with its query.
struct Place {
  // For a foreign host this holds the scheme too, without its colon: "https//cdn1" for an https
  // address, "//cdn1" for one that names no scheme. It serves only for comparison, and keeps the
  // two apart.
  std::string host;
  std::string path;
  bool operator==(const Place&) const = default;
};

// One step of resolution: `reference` as seen from `base`. An address with an authority replaces
// the base entirely; any other keeps the base's host and resolves against its path.
Place Against(const Place& base, const std::string& reference) {
  const size_t scheme_end = reference.find("://");
  if (scheme_end != std::string::npos || reference.starts_with("//")) {
    const size_t authority = scheme_end == std::string::npos ? 2 : scheme_end + 3;
    const size_t path = reference.find_first_of("/?#", authority);
    const std::string host = reference.substr(authority, path - authority);
    const std::string scheme =
        scheme_end == std::string::npos ? "" : reference.substr(0, scheme_end);
    return {Rewritten(scheme, host) ? "" : scheme + "//" + host,
            Named(path == std::string::npos ? "" : reference.substr(path))};
  }
  // The base's query and fragment go first, since a "/" in them, as in "?k=a/b", is no directory.
  // A file name may remain at the end, as in "/m/v/main.mp4".
  const std::string directory = base.path.substr(0, base.path.find_first_of("?#"));
  // The host is inherited, so a relative address under a base on keep.example.com stays there and
  // is not mistaken for one of the manifest's own.
  return {base.host, Resolve(directory, reference)};
}

// Each address of `body`, resolved from the manifest at `document`.
std::vector<Place> Resolved(std::string_view body, const std::string& document) {
  std::vector<Place> places;
  auto visited = VisitManifestAddresses(body, [&](const ManifestAddress& address) {
    Place place{"", document};
    // The bases come outermost first, and the order matters: "video/" means something only after
    // the Period's base has been applied. An address without bases resolves against the document
    // itself.
    for (const std::string& base : address.bases) place = Against(place, base);
    places.push_back(Against(place, std::string(address.value)));
  });
  // A manifest that cannot be walked fails the calling test here, and the places found so far are
  // still returned.
  EXPECT_TRUE(visited) << visited.error().text;
  return places;
}

// Manifests with BaseURLs at each level, each rewritten to the byte, and
// every address resolved before and after to the same place.
TEST(RelativeManifest, LeadsEachAddressFromTheBaseItResolvesAgainst) {
  RewriteOptions options;
  options.relative = true;
  // The patterns name no port, yet they take in "cdn1:8080", as the initialization address of the
  // first case shows.
  options.hosts = {*ParseHostPattern("cdn1"), *ParseHostPattern("cdn2")};
  const struct {
    std::string_view name;
    std::string document;  // the manifest's own path
    std::string_view before;
    // The first case expects "./" before "$RepresentationID$:init.mp4": a colon in the first
    // segment of a relative reference would make what stands before it read as a scheme.
    std::string_view after;
  } cases[] = {
      {"no BaseURL: from the manifest's directory, templates as path text", "/vod/a/m.mpd",
       "<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<Location>http://cdn1/vod/a/m.mpd?t=1</Location><Period xlink:href='http://cdn2/ads/"
       "p.xml'><AdaptationSet><SegmentTemplate media=\"http://cdn1/vod/a/$Number%05d$.m4s\" "
       "initialization=\"http://cdn1:8080/vod/a/$RepresentationID$:init.mp4\"/></AdaptationSet>"
       "</Period></MPD>",
       "<MPD xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<Location>m.mpd?t=1</Location><Period xlink:href='../../ads/"
       "p.xml'><AdaptationSet><SegmentTemplate media=\"$Number%05d$.m4s\" "
       "initialization=\"./$RepresentationID$:init.mp4\"/></AdaptationSet>"
       "</Period></MPD>"},
      {"BaseURL at every level, one of them relative", "/m/x.mpd",
       "<MPD><BaseURL>http://cdn1/m/</BaseURL><Period><BaseURL>http://cdn1/m/p1/</BaseURL>"
       "<AdaptationSet><BaseURL>video/</BaseURL><Representation id=\"720\">"
       "<BaseURL>http://cdn2/m/p1/video/720/</BaseURL><SegmentList>"
       "<Initialization sourceURL=\"http://cdn1/m/p1/video/720/init.mp4\"/>"
       "<SegmentURL media=\"http://cdn1/m/p1/video/720/1.m4s\" index=\"1.sidx\"/>"
       "<SegmentURL media=\"http://cdn1/m/p1/audio/1.m4s?k=a/b#t\"/></SegmentList>"
       "</Representation></AdaptationSet></Period></MPD>",
       "<MPD><BaseURL>./</BaseURL><Period><BaseURL>p1/</BaseURL>"
       "<AdaptationSet><BaseURL>video/</BaseURL><Representation id=\"720\">"
       "<BaseURL>720/</BaseURL><SegmentList>"
       "<Initialization sourceURL=\"init.mp4\"/>"
       "<SegmentURL media=\"1.m4s\" index=\"1.sidx\"/>"
       "<SegmentURL media=\"../../audio/1.m4s?k=a/b#t\"/></SegmentList>"
       "</Representation></AdaptationSet></Period></MPD>"},
      {"a base on a host left alone: what lies under it stays; the next Period's does not",
       "/m/x.mpd",
       "<MPD><Period><BaseURL>http://keep.example.com/m/</BaseURL><AdaptationSet>"
       "<BaseURL>http://cdn1/m/v/</BaseURL><SegmentTemplate media=\"http://cdn1/m/v/$Number$.m4s\""
       "/></AdaptationSet></Period><Period><BaseURL>//cdn1/n/</BaseURL><SegmentTemplate "
       "media=\"http://cdn1/n/$Number$.m4s\"/></Period><Period><SegmentTemplate "
       "media=\"http://cdn1/m/$Number$.m4s\"/></Period></MPD>",
       "<MPD><Period><BaseURL>http://keep.example.com/m/</BaseURL><AdaptationSet>"
       "<BaseURL>http://cdn1/m/v/</BaseURL><SegmentTemplate media=\"http://cdn1/m/v/$Number$.m4s\""
       "/></AdaptationSet></Period><Period><BaseURL>//cdn1/n/</BaseURL><SegmentTemplate "
       "media=\"http://cdn1/n/$Number$.m4s\"/></Period><Period><SegmentTemplate "
       "media=\"$Number$.m4s\"/></Period></MPD>"},
      {"a relative BaseURL with dot segments; relative and https addresses untouched",
       "/vod/a/m.mpd",
       "<MPD><BaseURL>../shared/./</BaseURL><Period><SegmentList>"
       "<SegmentURL media=\"http://cdn1/vod/shared/s/1.m4s\"/>"
       "<SegmentURL media=\"http://cdn2/vod/a/x.m4s\"/><SegmentURL media=\"2.m4s\"/>"
       "<SegmentURL media=\"https://cdn1/vod/shared/3.m4s\"/><SegmentURL media=\"/4.m4s\"/>"
       "</SegmentList></Period></MPD>",
       "<MPD><BaseURL>../shared/./</BaseURL><Period><SegmentList>"
       "<SegmentURL media=\"s/1.m4s\"/>"
       "<SegmentURL media=\"../a/x.m4s\"/><SegmentURL media=\"2.m4s\"/>"
       "<SegmentURL media=\"https://cdn1/vod/shared/3.m4s\"/><SegmentURL media=\"/4.m4s\"/>"
       "</SegmentList></Period></MPD>"},
      {"several BaseURLs at one level: the first is the base, the others lead from the parent's",
       "/m.mpd",
       "<MPD><BaseURL>http://cdn1/a/</BaseURL><BaseURL>http://cdn2/b/</BaseURL>"
       "<BaseURL>http://keep.example.com/c/</BaseURL><Period><SegmentTemplate "
       "media=\"http://cdn1/a/$Number$.m4s\"/></Period></MPD>",
       "<MPD><BaseURL>a/</BaseURL><BaseURL>b/</BaseURL>"
       "<BaseURL>http://keep.example.com/c/</BaseURL><Period><SegmentTemplate "
       "media=\"$Number$.m4s\"/></Period></MPD>"},
      {"a Location leads from the manifest's own address, not from a BaseURL", "/m/x.mpd",
       "<MPD><BaseURL>http://cdn1/m/v/</BaseURL><Location>http://cdn1/m/x.mpd?t=2</Location>"
       "<Period><SegmentTemplate media=\"http://cdn1/m/v/$Number$.m4s\"/></Period></MPD>",
       "<MPD><BaseURL>v/</BaseURL><Location>x.mpd?t=2</Location>"
       "<Period><SegmentTemplate media=\"$Number$.m4s\"/></Period></MPD>"},
      {"a BaseURL without a final slash: its directory is the base", "/m/x.mpd",
       "<MPD><BaseURL>http://cdn1/m/v/main.mp4</BaseURL><Period><SegmentBase><Initialization "
       "sourceURL=\"http://cdn1/m/v/init.mp4\"/></SegmentBase><SegmentTemplate "
       "media=\"http://cdn1\"/></Period></MPD>",
       "<MPD><BaseURL>v/main.mp4</BaseURL><Period><SegmentBase><Initialization "
       "sourceURL=\"init.mp4\"/></SegmentBase><SegmentTemplate "
       "media=\"../../\"/></Period></MPD>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each manifest needs a rewrite of its own, since the returned function keeps the directory of
    // the bases it has walked so far. It also refers to `options`, which therefore lives outside
    // the loop.
    auto rewritten =
        RewriteManifest(c.before, RelativeManifestRewrite(options, "http://bucket" + c.document));
    ASSERT_TRUE(rewritten) << rewritten.error().text;
    // When no address changed, the input itself counts as the result and the returned body is not
    // looked at.
    const std::string_view after =
        rewritten->addresses_changed == 0 ? c.before : std::string_view(rewritten->body);
    EXPECT_EQ(after, c.after);
    const std::vector<Place> was = Resolved(c.before, c.document);
    const std::vector<Place> is = Resolved(after, c.document);
    // Fatal on purpose: with fewer places after the rewrite, the loop would read past the end of
    // `is`.
    ASSERT_EQ(was.size(), is.size());
    for (size_t i = 0; i < was.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(is[i].host, was[i].host);
      EXPECT_EQ(is[i].path, was[i].path);
    }
  }
}

// A segment address that Representations inherit while each has a BaseURL of
// its own resolves against each of those: it cannot be made relative to one.
TEST(RelativeManifest, TellsInheritedSegmentsUnderDeeperBases) {
  const struct {
    std::string_view name;
    std::string_view manifest;
    // True needs both marks on one level: a segment address of its own and a BaseURL in a level
    // below. In the case with two AdaptationSets the first has only the address, the second and
    // the Period only the deeper base, so the answer is false. A BaseURL directly in the level
    // that holds the template does not count as deeper.
    bool inherits;
  } cases[] = {
      {"a template over Representations with their own BaseURLs",
       R"(<MPD><Period><AdaptationSet><SegmentTemplate media="http://cdn1/v/$Number$.m4s"/>)"
       R"(<Representation id="1"><BaseURL>http://cdn1/v/720/</BaseURL></Representation>)"
       R"(</AdaptationSet></Period></MPD>)",
       true},
      {"a Period's list over an AdaptationSet's BaseURL",
       R"(<MPD><Period><SegmentList><SegmentURL media="http://cdn1/a.ts"/></SegmentList>)"
       R"(<AdaptationSet><BaseURL>a/</BaseURL></AdaptationSet></Period></MPD>)",
       true},
      {"a template and a BaseURL at one level",
       R"(<MPD><Period><AdaptationSet><BaseURL>http://cdn1/v/</BaseURL>)"
       R"(<SegmentTemplate media="http://cdn1/v/$Number$.m4s"/><Representation id="1"/>)"
       R"(</AdaptationSet></Period></MPD>)",
       false},
      {"the template in each Representation",
       R"(<MPD><Period><AdaptationSet><Representation id="1"><BaseURL>720/</BaseURL>)"
       R"(<SegmentTemplate media="$Number$.m4s"/></Representation></AdaptationSet></Period></MPD>)",
       false},
      {"BaseURLs above the template only",
       R"(<MPD><BaseURL>http://cdn1/</BaseURL><Period><BaseURL>p/</BaseURL><AdaptationSet>)"
       R"(<SegmentTemplate media="http://cdn1/p/$Number$.m4s"/><Representation id="1"/>)"
       R"(</AdaptationSet></Period></MPD>)",
       false},
      {"a Representation's BaseURL in another AdaptationSet",
       R"(<MPD><Period><AdaptationSet><SegmentTemplate media="s.m4s"/></AdaptationSet>)"
       R"(<AdaptationSet><Representation id="2"><BaseURL>b/</BaseURL></Representation>)"
       R"(</AdaptationSet></Period></MPD>)",
       false},
      {"not well-formed", R"(<MPD><Period>)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InheritsSegmentsAcrossBases(c.manifest), c.inherits);
  }
}

// Deep nesting costs each level its own bytes: 100,000 levels of relative
// BaseURLs (whose directories, each a copy of all above it, would take tens
// of gigabytes) lead to one address at the bottom; and where every level's
// address would grow by its depth, the rewrite refuses the manifest instead
// of growing without bound.
TEST(RelativeManifest, DeepBasesCostTheirOwnBytes) {
  // No hosts are named here, and the addresses on cdn1 are rewritten all the same.
  RewriteOptions options;
  options.relative = true;
  // Builds elements nested `levels` deep, each adding "a/" to the directory, and closes them all
  // at the end. The media address stands either in every level or once, in the innermost.
  const auto nested = [](int levels, bool address_at_each) {
    std::string body = "<MPD><BaseURL>http://cdn1/m/</BaseURL>";
    for (int i = 0; i < levels; ++i) {
      body += "<P><BaseURL>a/</BaseURL>";
      if (address_at_each) body += "<S media=\"http://cdn1/m/x.m4s\"/>";
    }
    if (!address_at_each) body += "<S media=\"http://cdn1/m/x.m4s\"/>";
    for (int i = 0; i < levels; ++i) body += "</P>";
    return body + "</MPD>";
  };
  const std::string deep = nested(100000, false);
  auto rewritten = RewriteManifest(deep, RelativeManifestRewrite(options, "http://bucket/m/x.mpd"));
  ASSERT_TRUE(rewritten) << rewritten.error().text;
  // The two are the outermost BaseURL and the one media address; the 100,000 "a/" bases are
  // relative already and stay as they are.
  EXPECT_EQ(rewritten->addresses_changed, 2u);
  std::string ups;
  for (int i = 0; i < 100000; ++i) ups += "../";
  // The base is the manifest's own directory, "/m/". An empty reference would name the manifest
  // itself, so "./" is expected.
  EXPECT_NE(rewritten->body.find("<BaseURL>./</BaseURL>"), std::string::npos);
  // The address lies in "/m/" while its base is 100,000 directories further down, so it takes one
  // "../" for each of them.
  EXPECT_NE(rewritten->body.find("<S media=\"" + ups + "x.m4s\"/>"), std::string::npos);

  // The address at depth n needs n times "../", 3 bytes each. Over 20,000 levels that adds up to
  // about 600 MB, from an input of about 1.2 MB whose limit is near 3.4 MB.
  const std::string growing = nested(20000, true);
  auto refused =
      RewriteManifest(growing, RelativeManifestRewrite(options, "http://bucket/m/x.mpd"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "too big once rewritten: its rewritten addresses would make it more than " +
                std::to_string(2 * growing.size() + (1 << 20)) +
                " bytes, twice its size and 1 MiB");
}

}  // namespace
}  // namespace playlist
