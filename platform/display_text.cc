/*
 * Prepares text from outside for messages: one function escapes control bytes, the other limits
 * the length.
 */
#include "platform/display_text.h"

namespace platform {

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20, so
    // UTF-8 text would be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// With the default limit, 1030 bytes become the first 1024 and "... (6 more bytes)", so the result
// can exceed `limit`.
std::string CutOutsideText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "... (" + std::to_string(text.size() - limit) +
         " more bytes)";
}

}  // namespace platform
