// Checks the survey's reading of a playlist: every address it finds is a
// line, or a quoted URI value of a tag line, that begins with an absolute
// scheme; a line-by-line statement of the rule finds as many lines; every
// origin is one printable word of lower-case scheme and host (capitals only
// in %XX); and the counts by origin add up to the addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playlist/absolute_addresses.h"
#include "playlist/live_playlist.h"
#include "work/origin_tally.h"

namespace {

bool BeginsAbsolute(std::string_view text) {
  std::string head(text.substr(0, 8));
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return head.starts_with("http://") || head.starts_with("https://");
}

// The lines that are addresses, told the plainest way.
size_t AddressLines(std::string_view body) {
  size_t n = 0;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    if (BeginsAbsolute(body.substr(start, end - start))) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  size_t lines = 0;
  work::OriginTally tally;
  std::string origin;
  playlist::VisitAbsoluteAddresses(body, [&](std::string_view address) {
    if (address.data() < body.data() || address.data() + address.size() > body.data() + size) {
      std::abort();
    }
    if (!BeginsAbsolute(address) || address.find('\n') != std::string_view::npos) std::abort();
    const bool line_start = address.data() == body.data() || address.data()[-1] == '\n';
    if (line_start) {
      ++lines;
    } else if (address.data()[-1] != '"' || address.data() + address.size() == body.data() + size ||
               address.data()[address.size()] != '"') {
      std::abort();
    }
    playlist::AddressOrigin(address, origin);
    if (!origin.starts_with("http://") && !origin.starts_with("https://")) std::abort();
    for (size_t i = 0; i < origin.size(); ++i) {
      const char c = origin[i];
      if (c <= ' ' || c >= 0x7f || c == '"' || c == '\\') std::abort();
      // Capitals only in the hexadecimal digits of a %XX.
      const bool in_escape = (i >= 1 && origin[i - 1] == '%') || (i >= 2 && origin[i - 2] == '%');
      if (c >= 'A' && c <= 'Z' && !in_escape) std::abort();
    }
    tally.Add(address);
  });
  if (lines != AddressLines(body)) std::abort();
  uint64_t counted = 0;
  for (const auto& [name, n] : tally.Sorted()) counted += n;
  if (counted != tally.addresses()) std::abort();
  (void)playlist::IsLivePlaylist(body);
  return 0;
}
