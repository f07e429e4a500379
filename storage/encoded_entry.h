#pragma once

#include <string>
#include <string_view>

namespace storage {

// URL-safe Base64 (padded) of bucket ":" key, byte for byte. The alphabet has
// no "/", so an entry is always exactly one path segment, whatever the key
// holds.
std::string EncodedEntry(std::string_view bucket, std::string_view key);

}  // namespace storage
