#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// Appends `text` as a JSON string literal, in quotes: backslash and quote
// escaped, "<" ">" "&" as \u003c \u003e \u0026, tab, LF and CR as \t \n \r,
// other bytes below 0x20 as \u00XX, U+2028 and U+2029 as \u2028 and \u2029,
// one \ufffd for each byte that begins no valid UTF-8 sequence; everything
// else copied.
void AppendString(std::string& out, std::string_view text);

// `text` as such a literal.
std::string Quoted(std::string_view text);

}  // namespace platform::json
