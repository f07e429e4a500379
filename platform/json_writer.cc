#include "platform/json_writer.h"

#include <cstddef>

#include "platform/utf8.h"

// Written by hand: what the service verifies are these exact bytes, and no
// JSON library at hand escapes "<", ">", "&", U+2028, U+2029 and invalid UTF-8
// the way the service's own writer does.

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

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
    const size_t length = Utf8SequenceLength(text.substr(i));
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
