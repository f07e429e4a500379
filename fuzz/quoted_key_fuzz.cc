// Keys are outside input (the keys file, the bucket's listing) and are shown
// quoted in every message about them. The quoted text must be one line of
// visible bytes, and must name its key alone: read back by the rules the
// header states, it gives the key's exact bytes, so two keys never look alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/quoted_key.h"
#include "platform/utf8.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is never written
}

// The key that `quoted` names, or nullopt when it is not a quoted key.
std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string key;
  for (size_t at = 0; at < quoted.size(); ++at) {
    const char c = quoted[at];
    if (c == '"') return std::nullopt;  // a quote inside is always escaped
    if (c != '\\') {
      key += c;
      continue;
    }
    if (++at == quoted.size()) return std::nullopt;
    switch (quoted[at]) {
      case '"':
      case '\\':
        key += quoted[at];
        break;
      case 'n':
        key += '\n';
        break;
      case 'r':
        key += '\r';
        break;
      case 't':
        key += '\t';
        break;
      case 'x': {
        if (quoted.size() - at < 3) return std::nullopt;
        const int high = HexDigit(quoted[at + 1]);
        const int low = HexDigit(quoted[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        key += static_cast<char>(high * 16 + low);
        at += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  const std::string quoted = platform::QuoteKey(key);
  for (char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
  // Bytes that are not UTF-8 are all escaped.
  if (!platform::IsValidUtf8(quoted)) std::abort();
  const std::optional<std::string> back = Unquote(quoted);
  if (!back || *back != key) std::abort();
  return 0;
}
