#pragma once

#include <string>
#include <string_view>

namespace storage {

// The service's content hash of `bytes`, as its stat and upload answers carry
// it: URL-safe Base64 (padded) of one prefix byte and a SHA-1. Up to 4 MiB the
// prefix is 0x16 and the SHA-1 is that of the bytes; above, the prefix is 0x96
// and the SHA-1 is that of the SHA-1s of the 4 MiB blocks, one after another
// (the last block shorter).
std::string ContentHash(std::string_view bytes);

inline constexpr size_t kContentHashBlock = 4 * 1024 * 1024;

}  // namespace storage
