/*
 * Quotes arbitrary bytes in one left-to-right pass, where Utf8SequenceLength decides whether bytes
 * from 0x80 up are copied as a whole sequence or escaped, and a switch handles the ASCII ones.
 */
#include "platform/quoted_key.h"

#include <cstdint>

#include "platform/utf8.h"

namespace platform {
namespace {

void AppendHex(std::string& out, uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[b >> 4];
  out += kDigits[b & 0xF];
}

}  // namespace

std::string QuoteKey(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (size_t at = 0; at < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[at]);
    if (b >= 0x80) {
      const size_t n = platform::Utf8SequenceLength(bytes.substr(at));
      if (n == 0) {
        AppendHex(out, b);
        // Only the one bad byte is passed, so a sequence right after it is still found: E2 C3 A9
        // gives \xe2, then C3 A9 copied.
        ++at;
      } else {
        out.append(bytes.substr(at, n));
        at += n;
      }
      continue;
    }
    ++at;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          AppendHex(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace platform
