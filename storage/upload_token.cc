/*
 * Builds the token from the inside out: deadline, JSON, encoding, signature. The overload without
 * a time only reads the clock and passes it on, so the other one gives the same token for the same
 * input.
 */
#include "storage/upload_token.h"

#include <chrono>

#include "platform/crypto.h"

namespace storage {

std::string MakeUploadToken(const Credentials& credentials, const UploadPolicy& policy) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return MakeUploadToken(credentials, policy, static_cast<uint32_t>(seconds));
}

std::string MakeUploadToken(const Credentials& credentials, const UploadPolicy& policy,
                            uint32_t now) {
  UploadPolicy signed_policy = policy;
  const uint32_t expiry = signed_policy.deadline == 0 ? 3600 : signed_policy.deadline;
  // Must come before the JSON is made, as the signature covers the deadline: 1700000000 with
  // expiry 0 gives 1700003600.
  signed_policy.deadline = now + expiry;  // unsigned: wraps instead of failing
  const std::string encoded = platform::Base64UrlEncode(UploadPolicyJson(signed_policy));
  const std::string signature =
      platform::Base64UrlEncode(platform::HmacSha1(credentials.secret_key, encoded));
  return credentials.access_key + ":" + signature + ":" + encoded;
}

}  // namespace storage
