#pragma once

#include <string>
#include <string_view>

// The digests the emulator checks the tool's signatures and hashes with,
// computed here with libcrypto itself rather than through the tool's own
// wrappers, so that a fault there cannot agree with itself.
namespace emulator {

// SHA-1 of `bytes`: 20 raw bytes.
std::string Sha1Of(std::string_view bytes);

// HMAC-SHA1 (RFC 2104) of `text` keyed with `key`: 20 raw bytes.
std::string HmacSha1Of(std::string_view key, std::string_view text);

// Whether `a` and `b` hold the same bytes, in a time that depends only on
// their lengths, so that a refusal does not tell how much of a forgery was
// right.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace emulator
