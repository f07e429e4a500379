// A listing page is outside input: any bytes the listing host sends with a 200.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"
#include "storage/object_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto page = storage::ParseListingPage(input);
  if (!page) {
    // Messages are one line of printable text, whatever the input.
    for (char c : page.error().text) {
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) std::abort();
    }
    return 0;
  }
  // Each item takes at least the bytes of {"key":""}.
  if (page->items.size() > size / 10) std::abort();
  if (!platform::IsValidUtf8(page->marker)) std::abort();
  for (const storage::ListedObject& item : page->items) {
    // Decoded strings are mended, so they are always valid UTF-8.
    if (!platform::IsValidUtf8(item.key) || !platform::IsValidUtf8(item.hash)) std::abort();
  }
  return 0;
}
