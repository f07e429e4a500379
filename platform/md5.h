#pragma once

#include <string>
#include <string_view>

namespace platform {

// The MD5 digest of `bytes` (16 bytes), from OpenSSL: S3 names an object's
// bytes by it (its ETag and Content-MD5), not as a guard against an attacker.
std::string Md5(std::string_view bytes);

}  // namespace platform
