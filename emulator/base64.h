#pragma once

#include <optional>
#include <string>
#include <string_view>

// The emulator's own Base64, apart from the tool's, so that a fault in the
// tool's encoding of a signature, an entry or a hash shows as a refusal or a
// mismatch instead of being read back by the same code.
namespace emulator {

// RFC 4648 Base64 with the URL- and file-name-safe alphabet ("-" and "_"),
// padded with "=".
std::string EncodeBase64Url(std::string_view bytes);

// The bytes of padded URL-safe Base64; nullopt for a length that is not a
// multiple of four, a byte outside the alphabet, or padding other than one or
// two "=" at the very end.
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace emulator
