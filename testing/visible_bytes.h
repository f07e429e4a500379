#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// `bytes` quoted, with LF, CR, backslash and every control or high byte
// escaped, so that a failing case of a byte-exact test reads unambiguously.
inline std::string VisibleBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace testing_support
