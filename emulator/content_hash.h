#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace emulator {

// The size of the blocks a large object's content hash is made of.
inline constexpr size_t kHashBlock = size_t{4} << 20;

// The content hash the service answers for `bytes` in a stat, a listing and
// an upload: URL-safe Base64, padded, of one prefix byte and a SHA-1. Up to
// kHashBlock bytes the prefix is 0x16 and the SHA-1 is that of the bytes;
// above, the prefix is 0x96 and the SHA-1 is that of the SHA-1s of the
// blocks, one after another (the last one shorter). Computed here, apart from
// the tool's, so that the tool's tests of its hash meet an independent one.
std::string HashOfContent(std::string_view bytes);

}  // namespace emulator
