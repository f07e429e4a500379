/*
 * Works on URL paths as text, to write one address relative to another's directory and to find
 * directories. The base is cut to its directory, and AppendReferenceFromDirectory then drops the
 * leading segments both paths share, climbs out of what remains of the base and appends the rest
 * of the target. Absolute prepares paths for this and copies only those it has to change.
 * DirectoryPath keeps dot segments, so its result may need RelativeReference, while
 * ResolvedDirectory's fits AppendReferenceFromDirectory as it is.
 */
#include "playlist/relative_path.h"

#include <algorithm>

#include "platform/url.h"

namespace playlist {

namespace {

// Whether an absolute path holds a "." or ".." segment.
bool HasDotSegment(std::string_view path) {
  for (size_t at = path.find("/."); at != std::string_view::npos; at = path.find("/.", at + 1)) {
    size_t after = at + 2;
    // Skipping a second dot lets one test serve "." and "..": "/.../" and "/.a" fail it, as
    // another byte follows.
    if (after < path.size() && path[after] == '.') ++after;
    if (after == path.size() || path[after] == '/') return true;
  }
  return false;
}

// `path` as an absolute path without dot segments, in `storage` when it has
// to change.
std::string_view Absolute(std::string_view path, std::string& storage) {
  // An empty path becomes "/" here. The returned view may point into `storage`, which must outlive
  // it.
  if (!path.starts_with('/')) {
    storage = "/" + std::string(path);
    path = storage;
  }
  if (HasDotSegment(path)) {
    storage = platform::RemoveDotSegments(path);
    path = storage;
  }
  return path;
}

}  // namespace

std::string RelativeReference(std::string_view base_path, std::string_view target) {
  std::string out;
  AppendRelativeReference(out, base_path, target);
  return out;
}

void AppendRelativeReference(std::string& out, std::string_view base_path,
                             std::string_view target) {
  std::string base_storage;
  // Without a "/", npos + 1 wraps to 0 and the empty directory becomes "/".
  const std::string_view base =
      Absolute(base_path.substr(0, base_path.rfind('/') + 1), base_storage);
  AppendReferenceFromDirectory(out, base, target);
}

void AppendReferenceFromDirectory(std::string& out, std::string_view directory,
                                  std::string_view target) {
  const size_t cut = target.find_first_of("?#");
  const std::string_view suffix =
      cut == std::string_view::npos ? std::string_view() : target.substr(cut);
  std::string path_storage;
  const std::string_view path = Absolute(target.substr(0, cut), path_storage);
  const std::string_view base = directory;
  // Both begin with "/": they share at least the root.
  size_t common = 0;
  const size_t shorter = std::min(base.size(), path.size());
  // `common` moves only past a matching "/": "/vod/a/" and "/vod/ab/1.ts" agree for 6 bytes, but
  // it stays 5, which leaves "a/" to climb (one "../") and "ab/1.ts" to append.
  for (size_t i = 0; i < shorter && base[i] == path[i]; ++i) {
    if (base[i] == '/') common = i + 1;
  }
  const std::string_view rest = path.substr(common);
  const auto ups = static_cast<size_t>(std::count(base.begin() + common, base.end(), '/'));
  out.reserve(out.size() + 3 * ups + 2 + rest.size() + suffix.size());
  for (size_t i = 0; i < ups; ++i) out += "../";
  // After a "../" nothing can be read as a scheme or a root, so only a result without one is
  // checked.
  if (ups == 0) {
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (rest.empty() || rest.starts_with('/') || first.find(':') != std::string_view::npos) {
      out += "./";
    }
  }
  out += rest;
  out += suffix;
}

std::string ResolvedDirectory(std::string_view base_path, std::string_view reference) {
  std::string_view path = reference.substr(0, reference.find_first_of("?#"));
  std::string merged;
  if (path.starts_with('/')) {
    merged = path;
  } else {
    // A reference without a path names the document itself: its directory.
    merged = base_path.substr(0, base_path.rfind('/') + 1);
    if (!merged.starts_with('/')) merged.insert(0, "/");
    merged += path;
  }
  std::string storage;
  // Dot segments go before the cut at the last "/": "/vod/a/.." must give "/vod/", not "/vod/a/".
  path = Absolute(merged, storage);
  return std::string(path.substr(0, path.rfind('/') + 1));
}

std::string_view DirectoryPath(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end != std::string_view::npos &&
      address.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos) {
    address.remove_prefix(scheme_end + 3);
  }
  const size_t path_at = address.find_first_of("/?#");
  if (path_at == std::string_view::npos || address[path_at] != '/') return "/";
  std::string_view path = address.substr(path_at);
  path = path.substr(0, path.find_first_of("?#"));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace playlist
