// --dash --relative makes each address on a rewritten host relative to the
// base it resolves against. The input makes a manifest of nested levels, each
// with BaseURLs (absolute on a rewritten host or another, "//" ones, relative
// ones with dot segments, queries) and segment addresses; after the rewrite,
// every address, resolved as a player resolves it (the first BaseURL of each
// level, outermost first, the outermost against the manifest's own address;
// a Location against that address alone) by a resolver written apart from
// ours, must name the same host and path as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input_bytes.h"
#include "playlist/dash_manifest.h"
#include "playlist/relative_manifest.h"
#include "playlist/rewrite_options.h"
#include "testing/reference_resolver.h"

namespace {

using Bytes = fuzz::InputBytes;

constexpr const char* kLevels[] = {"Period", "AdaptationSet", "Representation", "X"};
constexpr const char* kBases[] = {"http://cdn1/m/",
                                  "http://cdn2/m/p/",
                                  "http://cdn1:8080/a/./b/",
                                  "http://keep/m/",
                                  "//cdn1/n/",
                                  "a/",
                                  "../",
                                  "./b/",
                                  "/abs/",
                                  "v/main.mp4",
                                  "?q=1",
                                  "",
                                  "x:y/",
                                  "http://cdn1",
                                  "http://cdn1?k=v",
                                  "../../c/../d/",
                                  "http://cdn2/a%20b/"};
constexpr const char* kAddresses[] = {"http://cdn1/m/1.m4s",
                                      "http://cdn1/m/p/2.m4s?t=1#f",
                                      "http://cdn2/x.m4s",
                                      "http://cdn1",
                                      "http://cdn1?x=1",
                                      "http://keep/m/3.m4s",
                                      "http://cdn1/m/a/./b/..",
                                      "http://cdn2/m/a:b.m4s",
                                      "rel.m4s",
                                      "/abs.m4s",
                                      "http://cdn1/a%20b/c",
                                      "http://cdn1/m/"};

void Level(Bytes& in, std::string& out, int depth) {
  for (int n = in.Next() % 3; n > 0; --n) {
    out += "<BaseURL>";
    out += in.Pick(kBases);
    out += "</BaseURL>";
  }
  for (int n = in.Next() % 3; n > 0; --n) {
    switch (in.Next() % 3) {
      case 0:
        out += "<SegmentURL media=\"";
        out += in.Pick(kAddresses);
        out += "\"/>";
        break;
      case 1:
        out += "<Location>";
        out += in.Pick(kAddresses);
        out += "</Location>";
        break;
      default:
        out += "<SegmentTemplate initialization=\"";
        out += in.Pick(kAddresses);
        out += "\"/>";
    }
  }
  for (int n = in.Next() % 3; n > 0 && depth < 6 && !in.empty(); --n) {
    const std::string name = in.Pick(kLevels);
    out += "<" + name + ">";
    Level(in, out, depth + 1);
    out += "</" + name + ">";
  }
}

// Where an address leads: a host ("" for the manifest's own, whose objects
// the rewritten hosts serve at the same paths) and a path with its query.
struct Place {
  std::string host;
  std::string path;
  bool operator==(const Place&) const = default;
};

bool Rewritten(std::string_view scheme, std::string_view authority) {
  const std::string_view host = authority.substr(0, authority.find(':'));
  return scheme == "http" && (host == "cdn1" || host == "cdn2");
}

Place Against(const Place& base, const std::string& reference) {
  const size_t scheme_end = reference.find("://");
  const size_t colon = reference.find(':');
  const bool has_scheme = scheme_end != std::string::npos && scheme_end == colon &&
                          reference.find_first_of("/?#") > colon;
  if (has_scheme || reference.starts_with("//")) {
    const size_t authority = has_scheme ? scheme_end + 3 : 2;
    const size_t path = reference.find_first_of("/?#", authority);
    const std::string host = reference.substr(authority, path - authority);
    const std::string scheme = has_scheme ? reference.substr(0, scheme_end) : "";
    return {Rewritten(scheme, host) ? "" : scheme + "//" + host,
            testing_support::Named("http://h" +
                                   (path == std::string::npos ? "" : reference.substr(path)))};
  }
  if (base.host.starts_with("(")) return base;
  const std::string directory = base.path.substr(0, base.path.find_first_of("?#"));
  const std::string resolved = testing_support::Resolve(directory, reference);
  if (resolved.starts_with("(")) return {"(" + resolved + ")", ""};
  return {base.host, resolved};
}

std::vector<Place> Resolved(std::string_view body, const std::string& document) {
  std::vector<Place> places;
  auto visited =
      playlist::VisitManifestAddresses(body, [&](const playlist::ManifestAddress& address) {
        Place place{"", document};
        for (const std::string& base : address.bases) place = Against(place, base);
        places.push_back(Against(place, std::string(address.value)));
      });
  if (!visited) std::abort();
  return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  constexpr const char* kDocuments[] = {"/m/x.mpd", "/m/p/q/x.mpd", "/x.mpd", "/a%20b/x.mpd"};
  const std::string document = in.Pick(kDocuments);
  std::string body = "<MPD>";
  Level(in, body, 0);
  body += "</MPD>";

  playlist::RewriteOptions options;
  options.relative = true;
  options.hosts = {*playlist::ParseHostPattern("cdn1"), *playlist::ParseHostPattern("cdn2")};
  auto rewritten = playlist::RewriteManifest(
      body, playlist::RelativeManifestRewrite(options, "http://bucket" + document));
  if (!rewritten) std::abort();
  const std::string after = rewritten->addresses_changed == 0 ? body : rewritten->body;
  if (Resolved(after, document) != Resolved(body, document)) std::abort();
  return 0;
}
