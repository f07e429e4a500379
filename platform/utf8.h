#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The length of the well-formed UTF-8 sequence at the start of `bytes`: 1 for
// an ASCII byte, 2 to 4 for a longer one; 0 when the first byte begins none
// (a sequence cut short, an overlong form, a surrogate, above U+10FFFF) or
// `bytes` is empty. Follows the Unicode standard's table of well-formed
// byte sequences.
size_t Utf8SequenceLength(std::string_view bytes);

// Whether all of `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Appends the UTF-8 form of `code`, a code point up to U+10FFFF.
void AppendUtf8(std::string& out, uint32_t code);

}  // namespace platform
