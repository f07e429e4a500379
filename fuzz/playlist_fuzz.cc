// Checks the host stripping against the plainest possible statement of the
// rule: line by line, drop "http://" and what follows up to the first "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playlist/rewrite.h"

namespace {

std::string LineByLine(std::string_view body, bool& matched) {
  std::string out;
  matched = false;
  size_t start = 0;
  // `<=` gives the empty text after a final LF its own turn, so "a\n" comes back as "a\n".
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (line.starts_with("http://")) {
      matched = true;
      const size_t slash = line.find('/', 7);
      line = slash == std::string_view::npos ? std::string_view() : line.substr(slash);
    }
    out += line;
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  bool matched = false;
  const std::string expected = LineByLine(body, matched);
  const auto stripped = playlist::StripHosts(body);
  // No value means no line matched.
  if (stripped.has_value() != matched) std::abort();
  if (stripped && *stripped != expected) std::abort();
  std::string in_place(body);
  if ((playlist::StripHostsInPlace(in_place) != 0) != matched) std::abort();
  if (in_place != (matched ? expected : std::string(body))) std::abort();
  return 0;
}
