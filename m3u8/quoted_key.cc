#include "m3u8/quoted_key.h"

#include <cstdint>

namespace m3u8 {
namespace {

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the
// byte there starts none. Follows the table of well-formed sequences of the
// Unicode standard, so overlong forms and surrogates are refused.
size_t SequenceLength(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[b >> 4];
  out += kDigits[b & 0xF];
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = SequenceLength(bytes, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string QuoteKey(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (size_t at = 0; at < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[at]);
    if (b >= 0x80) {
      const size_t n = SequenceLength(bytes, at);
      if (n == 0) {
        AppendHex(out, b);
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

}  // namespace m3u8
