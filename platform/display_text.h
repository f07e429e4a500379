#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest text from a peer (an error body, a reason phrase) that a message
// carries whole.
inline constexpr size_t kMaxOutsideText = 1024;

// `text` made safe to print as one line of a terminal or a log: LF, CR and tab
// become "\n", "\r" and "\t", every other byte below 0x20 and 0x7F becomes
// "\xNN" (so an escape sequence can never reach the operator's terminal).
// Every other byte is kept; a text without such bytes comes back unchanged.
std::string OneLine(std::string_view text);

// `text` cut after `limit` bytes, with a note of how many were left out:
// "<first bytes>... (N more bytes)".
std::string CutOutsideText(std::string_view text, size_t limit = kMaxOutsideText);

}  // namespace platform
