#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// HMAC-SHA1 (RFC 2104) of `data` keyed with `key`: 20 raw bytes.
std::string HmacSha1(std::string_view key, std::string_view data);

// SHA-1 of `data`: 20 raw bytes.
std::string Sha1(std::string_view data);

// Whether `a` and `b` hold the same bytes, in a time that depends only on
// their lengths: for comparing signatures without telling how much of a
// forgery was right.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Base64 with the URL- and file-name-safe alphabet of RFC 4648 ("-" and "_"
// for "+" and "/"), padded with "=".
std::string Base64UrlEncode(std::string_view bytes);

// Inverse of Base64UrlEncode; nullopt when `text` is not padded URL-safe
// Base64 (a length not a multiple of four, a byte outside the alphabet,
// padding other than at the end).
std::optional<std::string> Base64UrlDecode(std::string_view text);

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
