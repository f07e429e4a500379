#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// HMAC-SHA1 (RFC 2104) of `data` keyed with `key`: 20 raw bytes.
std::string HmacSha1(std::string_view key, std::string_view data);

// URL-safe Base64 (RFC 4648 section 5), padded with "=".
std::string Base64UrlEncode(std::string_view bytes);

// Inverse of Base64UrlEncode; false when `text` is not padded URL-safe Base64.
bool Base64UrlDecode(std::string_view text, std::string& bytes);

// Lower-case hexadecimal form of `bytes`.
std::string HexEncode(std::string_view bytes);

// Fills `out` from the system's cryptographically secure source; false when it
// cannot.
[[nodiscard]] bool SecureRandomBytes(std::span<unsigned char> out);

}  // namespace platform

namespace platform {

// Standard Base64 (the "+/" alphabet of RFC 4648), padded with "=".
std::string Base64Encode(std::string_view bytes);

}  // namespace platform
