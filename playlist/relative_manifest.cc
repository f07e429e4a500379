#include "playlist/relative_manifest.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/xml_parser.h"
#include "playlist/relative_path.h"
#include "playlist/rewrite_with_options.h"

namespace playlist {
namespace {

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

// What the addresses under a base resolve against once the rewrite is done.
struct Scope {
  // The base stays on the manifest's own host: nothing under it is left on
  // another host by the rewrite, so a relative reference names the same path.
  bool ours = true;
  std::string_view directory;  // of the base's path, without dot segments
};

// The bases around the addresses seen last, kept as one directory that each
// level changes and gives back, since the walk goes down and up the manifest
// in order: a base a hundred thousand levels deep costs its own bytes, not a
// copy of every directory above it.
class Scopes {
 public:
  Scopes(const RewriteOptions& options, std::string_view manifest_address)
      : options_(options), directory_(ResolvedDirectory("/", DirectoryPath(manifest_address))) {}

  // The scope under `bases`, outermost first, standing at `places`.
  Scope Under(std::span<const std::string> bases, std::span<const size_t> places) {
    // A place is one BaseURL's: where the deepest still matches, all above do.
    size_t same = std::min(levels_.size(), places.size());
    while (same > 0 && levels_[same - 1].place != places[same - 1]) --same;
    while (levels_.size() > same) Leave();
    for (size_t i = same; i < bases.size(); ++i) Enter(bases[i], places[i]);
    return {levels_.empty() || levels_.back().ours, directory_};
  }

 private:
  struct Level {
    size_t place;
    bool ours;
    size_t kept;          // of the directory above, the bytes this one keeps
    std::string removed;  // what came after them there
  };

  // The level of the BaseURL `base`, inside the current one.
  void Enter(std::string_view base, size_t place) {
    const bool parent_ours = levels_.empty() || levels_.back().ours;
    Level& level = levels_.emplace_back(Level{place, false, directory_.size(), {}});
    if (!parent_ours || base.starts_with("//")) return;
    if (HasScheme(base)) {
      // After the rewrite the base leads from its parent: it stays ours,
      // with the path it had.
      if (!AddressChanges(base, options_)) return;
      Replace(level, 0, ResolvedDirectory("/", DirectoryPath(base)));
    } else {
      Resolve(level, base);
    }
    level.ours = true;
  }

  void Leave() {
    Level& level = levels_.back();
    directory_.resize(level.kept);
    directory_ += level.removed;
    levels_.pop_back();
  }

  // The directory from its first `keep` bytes on becomes `tail`; the level
  // keeps what it replaced, from where the two first differ.
  void Replace(Level& level, size_t keep, std::string_view tail) {
    size_t same = 0;
    while (keep + same < directory_.size() && same < tail.size() &&
           directory_[keep + same] == tail[same]) {
      ++same;
    }
    level.kept = keep + same;
    level.removed.assign(directory_, level.kept);
    directory_.resize(level.kept);
    directory_.append(tail.substr(same));
  }

  // A relative BaseURL: its leading "./" and "../" segments taken off the
  // directory, then the rest of its path up to its last "/" put after it, as
  // resolution does; any other dot segment goes the long way.
  void Resolve(Level& level, std::string_view base) {
    std::string_view path = base.substr(0, base.find_first_of("?#"));
    if (path.starts_with('/')) {
      Replace(level, 0, ResolvedDirectory("/", path));
      return;
    }
    size_t keep = directory_.size();
    for (;;) {
      if (path.starts_with("./")) {
        path.remove_prefix(2);
      } else if (path.starts_with("../")) {
        path.remove_prefix(3);
        // The directory ends in "/": back to the "/" before its last segment.
        if (keep > 1) keep = directory_.rfind('/', keep - 2) + 1;
      } else {
        break;
      }
    }
    const std::string_view rest = path.substr(0, path.rfind('/') + 1);
    const std::string_view last = path.substr(rest.size());
    const std::string slashed = "/" + std::string(path);
    if (last == "." || last == ".." || slashed.find("/./") != std::string::npos ||
        slashed.find("/../") != std::string::npos) {
      Replace(level, 0, ResolvedDirectory(directory_, base));
      return;
    }
    Replace(level, keep, rest);
  }

  const RewriteOptions& options_;
  std::string directory_;
  std::vector<Level> levels_;
};

}  // namespace

AddressRewrite RelativeManifestRewrite(const RewriteOptions& options,
                                       std::string_view manifest_address) {
  // Shared, since a std::function is copied with its target.
  auto scopes = std::make_shared<Scopes>(options, manifest_address);
  return [&options, scopes](const ManifestAddress& address, std::string& rewritten) {
    if (!AddressChanges(address.value, options)) return false;
    const Scope scope = scopes->Under(address.bases, address.base_places);
    if (!scope.ours) return false;
    AppendReferenceFromDirectory(rewritten, scope.directory, PathOf(address.value));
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

// The levels of the manifest as the parser hands them over, until one that
// holds segment addresses has a BaseURL below it.
class SegmentLevels final : public platform::XmlEvents {
 public:
  explicit SegmentLevels(platform::XmlParser& parser) : parser_(parser) {}
  bool found = false;

  void StartElement(const platform::XmlName& element, const char** attributes) override {
    try {
      const std::string_view name = element.local;
      const bool ours = IsManifestElement(element);
      const bool level = ours && IsLevel(name);
      const bool in_segments =
          (ours && IsSegmentInformation(name)) || (!open_.empty() && open_.back().in_segments);
      if (in_segments && !levels_.empty()) {
        for (const char** a = attributes; *a != nullptr; a += 2) {
          const platform::XmlName attribute = platform::XmlParser::Name(*a);
          if (attribute.space.empty() && IsSegmentAddress(attribute.local)) {
            levels_.back().segment_addresses = true;
          }
        }
      }
      if (ours && name == "BaseURL") {
        // Every level around the BaseURL's own element (that element itself
        // when it is a level) sees a base below it. Only those not yet told
        // are: the walk up stops at the first that was.
        const size_t own = !open_.empty() && open_.back().level ? 1 : 0;
        for (size_t i = levels_.size() - own; i-- > 0 && !levels_[i].deeper_base;) {
          levels_[i].deeper_base = true;
        }
      }
      open_.push_back({level, in_segments});
      if (level) levels_.emplace_back();
    } catch (const std::bad_alloc&) {
      parser_.Stop();
    }
  }

  void EndElement(const platform::XmlName&) override {
    if (open_.empty()) return;
    const bool level = open_.back().level;
    open_.pop_back();
    if (!level) return;
    if (levels_.back().segment_addresses && levels_.back().deeper_base) {
      found = true;
      parser_.Stop();
      return;
    }
    levels_.pop_back();
  }

 private:
  struct Open {
    bool level = false;
    bool in_segments = false;  // within a SegmentBase, SegmentList or SegmentTemplate
  };
  struct Level {
    bool segment_addresses = false;  // of its own, which the levels below inherit
    bool deeper_base = false;        // a level below it has a BaseURL
  };
  platform::XmlParser& parser_;
  std::vector<Open> open_;
  std::vector<Level> levels_;
};

}  // namespace

bool InheritsSegmentsAcrossBases(std::string_view manifest) {
  platform::XmlParser parser;
  SegmentLevels levels(parser);
  (void)parser.Parse(manifest, levels);
  return levels.found;
}

}  // namespace playlist
