#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace playlist {

// The download address of an object in a private bucket, as the service's
// private download domains expect it. `address` is the address as it would be
// sent anonymously; a fragment, which is never sent, is left out. The deadline
// (Unix seconds) goes last in its query, as "?e=" when it has none and "&e="
// when it has one; then "&token=" follows with the access key (percent-encoded
// but for A-Z a-z 0-9 - . _ ~, which leaves real keys as they are), ":" and
// the signature: HMAC-SHA1 of everything before "&token=" under the secret
// key, in padded URL-safe Base64. The token must stay the last parameter.
std::string SignedDownloadAddress(std::string_view address, std::string_view access_key,
                                  std::string_view secret_key, int64_t deadline);

// `text` (a message, an address) with every download token hidden: the value
// after each "token=" (or "token%3D", for an address written inside another)
// becomes "***". The value runs over the bytes a token can hold (A-Z a-z 0-9
// - . _ ~ % : =) and ends with its last letter, digit, "-", "_" or "=", so
// that the ": " after an address in a message stays.
std::string HideDownloadTokens(std::string_view text);

}  // namespace playlist
