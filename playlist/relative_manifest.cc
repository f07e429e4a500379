#include "playlist/relative_manifest.h"

#include <memory>
#include <string>
#include <vector>

#include "playlist/relative_path.h"
#include "playlist/rewrite_with_options.h"
#include "playlist/xml_reader.h"

namespace playlist {
namespace {

// What the addresses under a base resolve against once the rewrite is done.
struct Scope {
  // The base stays on the manifest's own host: nothing under it is left on
  // another host by the rewrite, so a relative reference names the same path.
  bool ours = true;
  std::string directory;  // of the base's path, as RelativeReference takes it
};

// Whether `text` begins with a scheme (RFC 3986, 3.1) and ":".
bool HasScheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The path, query and fragment of an absolute address: from the first "/",
// "?" or "#" after "://", as a playlist's --relative takes them.
std::string_view PathOf(std::string_view address) {
  const size_t authority = address.find("://") + 3;
  const size_t path = address.find_first_of("/?#", authority);
  return path == std::string_view::npos ? std::string_view() : address.substr(path);
}

// The bases of the addresses seen last and what each makes of the one
// before it, kept since a run of addresses mostly shares them.
class Scopes {
 public:
  Scopes(const RewriteOptions& options, std::string_view manifest_address) : options_(options) {
    scopes_.push_back({true, std::string(DirectoryPath(manifest_address))});
  }

  // The scope under `bases`, outermost first.
  const Scope& Under(std::span<const std::string> bases) {
    size_t same = 0;
    while (same < bases.size() && same < values_.size() && values_[same] == bases[same]) ++same;
    values_.resize(same);
    scopes_.resize(same + 1);
    for (size_t i = same; i < bases.size(); ++i) {
      values_.push_back(bases[i]);
      scopes_.push_back(Within(scopes_.back(), bases[i]));
    }
    return scopes_.back();
  }

 private:
  // The scope that the BaseURL `base` makes of its parent's.
  Scope Within(const Scope& parent, std::string_view base) const {
    if (!parent.ours) return parent;
    if (HasScheme(base)) {
      // After the rewrite the base leads from its parent: it stays ours,
      // with the path it had.
      if (!AddressChanges(base, options_)) return {false, {}};
      return {true, std::string(DirectoryPath(base))};
    }
    if (base.starts_with("//")) return {false, {}};
    return {true, ResolvedDirectory(parent.directory, base)};
  }

  const RewriteOptions& options_;
  std::vector<std::string> values_;
  std::vector<Scope> scopes_;  // one more than values_: the manifest's own first
};

}  // namespace

AddressRewrite RelativeManifestRewrite(const RewriteOptions& options,
                                       std::string_view manifest_address) {
  // Shared, since a std::function is copied with its target.
  auto scopes = std::make_shared<Scopes>(options, manifest_address);
  return [&options, scopes](const ManifestAddress& address, std::string& rewritten) {
    if (!AddressChanges(address.value, options)) return false;
    const Scope& scope = scopes->Under(address.bases);
    if (!scope.ours) return false;
    AppendRelativeReference(rewritten, scope.directory, PathOf(address.value));
    return true;
  };
}

namespace {

bool IsLevel(std::string_view name) {
  return name == "Period" || name == "AdaptationSet" || name == "Representation";
}

bool IsSegmentInformation(std::string_view name) {
  return name == "SegmentBase" || name == "SegmentList" || name == "SegmentTemplate";
}

bool IsSegmentAddress(std::string_view attribute) {
  return attribute == "media" || attribute == "initialization" || attribute == "index" ||
         attribute == "sourceURL";
}

}  // namespace

bool InheritsSegmentsAcrossBases(std::string_view manifest) {
  struct Open {
    bool level = false;
    bool in_segments = false;  // within a SegmentBase, SegmentList or SegmentTemplate
  };
  struct Level {
    bool segment_addresses = false;  // of its own, which the levels below inherit
    bool deeper_base = false;        // a level below it has a BaseURL
  };
  std::vector<Open> open;
  std::vector<Level> levels;
  XmlReader reader(manifest);
  for (;;) {
    auto token = reader.Next();
    if (!token || *token == XmlReader::Token::kEnd) return false;
    if (*token == XmlReader::Token::kStartTag) {
      const std::string_view name = reader.name();
      const bool in_segments =
          IsSegmentInformation(name) || (!open.empty() && open.back().in_segments);
      if (in_segments && !levels.empty()) {
        for (const XmlReader::Attribute& attribute : reader.attributes()) {
          if (IsSegmentAddress(attribute.name)) levels.back().segment_addresses = true;
        }
      }
      if (name == "BaseURL") {
        // Every level around the BaseURL's own element (that element itself
        // when it is a level) sees a base below it.
        const size_t own = !open.empty() && open.back().level ? 1 : 0;
        for (size_t i = 0; i + own < levels.size(); ++i) levels[i].deeper_base = true;
      }
      open.push_back({IsLevel(name), in_segments});
      if (IsLevel(name)) levels.emplace_back();
    } else if (*token == XmlReader::Token::kEndTag && !open.empty()) {
      const bool level = open.back().level;
      open.pop_back();
      if (level) {
        if (levels.back().segment_addresses && levels.back().deeper_base) return true;
        levels.pop_back();
      }
    }
  }
}

}  // namespace playlist
