#include "testing/reference_resolver.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {
namespace {

// A reference split as RFC 3986 (Appendix B) splits one.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Parts Split(std::string_view text) {
  Parts parts;
  if (const size_t colon = text.find(':');
      colon != std::string_view::npos && colon > 0 &&
      text.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    const size_t end = text.find_first_of("/?#", 2);
    parts.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// Dot segments removed with a stack of segments, a way of its own beside the
// one RFC 3986 (5.2.4) writes out, for absolute paths.
std::string WithoutDots(const std::string& path) {
  std::vector<std::string> kept;
  std::vector<std::string> segments;
  for (size_t at = 1;;) {
    const size_t slash = path.find('/', at);
    segments.push_back(path.substr(at, slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (segments[i] == "." || segments[i] == "..") {
      if (segments[i] == ".." && !kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segments[i]);
    }
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::string Join(const std::string& path, const Parts& parts) {
  std::string out = path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

}  // namespace

// What `reference` names from the document "http://h" + `base_path`, as path,
// query and fragment (RFC 3986, 5.2.2 and 5.2.3).
std::string Resolve(const std::string& base_path, const std::string& reference) {
  const Parts ref = Split(reference);
  if (ref.scheme || ref.authority) return "(not relative: " + reference + ")";
  Parts target;
  if (ref.path.empty()) {
    target.path = base_path;
    target.query = ref.query;  // the base has none
  } else if (ref.path.starts_with('/')) {
    target.path = WithoutDots(ref.path);
    target.query = ref.query;
  } else {
    target.path = WithoutDots(base_path.substr(0, base_path.rfind('/') + 1) + ref.path);
    target.query = ref.query;
  }
  target.fragment = ref.fragment;
  return Join(target.path, target);
}

// What the address's path names, an empty path being "/".
std::string Named(const std::string& target) {
  const Parts parts = Split(target);
  return Join(WithoutDots(parts.path.empty() ? "/" : parts.path), parts);
}

}  // namespace testing_support
