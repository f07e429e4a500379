// A listing page is outside input: any bytes the listing host sends with a 200.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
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
  // Keys and the marker are never mended: U+FFFD comes out only when the
  // input holds it, as its bytes or as an escape.
  std::string lower(input);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool replacement_given = input.find("\xEF\xBF\xBD") != std::string_view::npos ||
                                 lower.find("ufffd") != std::string::npos;
  auto mended = [&](const std::string& s) {
    return !replacement_given && s.find("\xEF\xBF\xBD") != std::string::npos;
  };
  if (mended(page->marker)) std::abort();
  for (const storage::ListedObject& item : page->items) {
    if (mended(item.key)) std::abort();
    // Other strings are mended, so they are always valid UTF-8.
    if (!platform::IsValidUtf8(item.hash)) std::abort();
  }
  return 0;
}
