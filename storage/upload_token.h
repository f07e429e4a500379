#pragma once

#include <cstdint>
#include <string>

#include "storage/credentials.h"
#include "storage/upload_policy.h"

namespace storage {

// access key ":" signature ":" encoded policy, where the encoded policy is the
// URL-safe Base64 of the policy JSON and the signature the URL-safe Base64 of
// HMAC-SHA1 (secret key) over the encoded policy. The policy's relative expiry
// (0 counts as 3600 s) is turned into the absolute deadline in a copy; the
// caller's record stays as it was. Reads the wall clock once.
std::string MakeUploadToken(const Credentials& credentials, const UploadPolicy& policy);

// As above at the Unix time `now` (already cut to 32 bits); the deadline wraps
// modulo 2^32 like the service's own arithmetic.
std::string MakeUploadToken(const Credentials& credentials, const UploadPolicy& policy,
                            uint32_t now);

}  // namespace storage
