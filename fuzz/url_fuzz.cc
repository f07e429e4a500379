// URLs come from the configuration and from servers' Location headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  auto url = platform::ParseUrl(text.substr(0, split));
  if (!url) return 0;
  // What we print and send must read back as the same address.
  auto again = platform::ParseUrl(url->String());
  if (!again || again->String() != url->String()) std::abort();
  if (split != std::string_view::npos) {
    if (auto reference = platform::ParseUrl(text.substr(split + 1))) {
      (void)platform::ResolveReference(*url, *reference).String();
    }
  }
  return 0;
}
