#include "platform/json_writer.h"

#include <cstddef>

// Written by hand: what the service verifies are these exact bytes, and no
// JSON library at hand escapes "<", ">", "&", U+2028, U+2029 and invalid UTF-8
// the way the service's own writer does.

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `at` (2 to 4 bytes, shortest form, no
// surrogates, at most U+10FFFF), or 0 when the byte there begins none.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(at + i))) return 0;
  }
  return length;
}

void AppendUnicodeEscape(std::string& out, unsigned char b) {
  out += "\\u00";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '\\':
        case '"':
          out += '\\';
          out += static_cast<char>(b);
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, b);
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (b < 0x20) {
            AppendUnicodeEscape(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";  // one replacement per byte that starts no character
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in JavaScript.
    if (length == 3 && b == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  out += '"';
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

}  // namespace platform::json
