#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// `bytes` in double quotes, written so that every byte can be seen and the
// text never breaks a line or drives a terminal: `"` and `\` as \" and \\, LF,
// CR and tab as \n \r \t, the other bytes below 0x20 and 0x7F as \xNN, and
// each byte that is not part of a valid UTF-8 sequence as \xNN (lower-case
// hexadecimal). Valid UTF-8 is copied as it is.
std::string QuoteKey(std::string_view bytes);

}  // namespace platform
