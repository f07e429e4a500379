#include "emulator/auth.h"

#include <array>
#include <charconv>

#include "platform/crypto.h"
#include "platform/json_reader.h"

namespace emulator {

namespace {

using platform::Fail;
using platform::Result;

// Signatures are compared in constant time: the emulator is a stand-in for a
// service whose refusals must not leak how much of a forgery was right.
bool SameBytes(std::string_view a, std::string_view b) { return platform::ConstantTimeEqual(a, b); }

std::string Sign(const Account& account, std::string_view text) {
  return platform::Base64UrlEncode(platform::HmacSha1(account.secret_key, text));
}

std::unexpected<platform::Error> Refuse(std::string text) { return Fail(std::move(text), 401); }

}  // namespace

std::string ManagementSigningText(std::string_view decoded_path, std::string_view raw_query,
                                  std::string_view content_type, std::string_view body) {
  std::string text(decoded_path);
  if (!raw_query.empty()) {
    text += '?';
    text += raw_query;
  }
  text += '\n';
  if (content_type == "application/x-www-form-urlencoded") text += body;
  return text;
}

bool VerifyManagementAuthorization(std::string_view authorization, std::string_view signing_text,
                                   const Account& account) {
  constexpr std::string_view kScheme = "QBox ";
  if (!authorization.starts_with(kScheme)) return false;
  const std::string_view credential = authorization.substr(kScheme.size());
  // The signature's alphabet has no ":", so the last one ends the access key.
  const size_t colon = credential.rfind(':');
  if (colon == std::string_view::npos) return false;
  return SameBytes(credential.substr(0, colon), account.access_key) &&
         SameBytes(credential.substr(colon + 1), Sign(account, signing_text));
}

Result<UploadTarget> AuthorizeUpload(std::string_view token,
                                     const std::optional<std::string>& form_key, int64_t now,
                                     const Account& account) {
  const size_t policy_colon = token.rfind(':');
  if (policy_colon == std::string_view::npos || policy_colon == 0) {
    return Refuse("token has not three fields");
  }
  const size_t signature_colon = token.rfind(':', policy_colon - 1);
  if (signature_colon == std::string_view::npos) return Refuse("token has not three fields");
  const std::string_view access_key = token.substr(0, signature_colon);
  const std::string_view signature =
      token.substr(signature_colon + 1, policy_colon - signature_colon - 1);
  const std::string_view encoded_policy = token.substr(policy_colon + 1);
  if (!SameBytes(access_key, account.access_key)) return Refuse("unknown access key");
  if (!SameBytes(signature, Sign(account, encoded_policy))) return Refuse("bad token signature");

  const std::optional<std::string> policy_json = platform::Base64UrlDecode(encoded_policy);
  if (!policy_json) return Refuse("policy is not URL-safe Base64");
  std::string scope;
  uint32_t deadline_value = 0;
  const std::array<platform::json::Field, 2> fields = {{
      {"scope", &scope},
      {"deadline", &deadline_value},
  }};
  auto decoded = platform::json::DecodeFirstValue(*policy_json, "policy", fields);
  if (!decoded) return Refuse("policy: " + decoded.error().text);
  if (*decoded != platform::json::Decoded::kObject) return Refuse("policy is not an object");
  if (scope.empty()) return Refuse("policy has no scope");
  if (static_cast<int64_t>(deadline_value) < now) return Refuse("token expired");

  UploadTarget target;
  const size_t colon = scope.find(':');
  target.bucket = scope.substr(0, colon);
  if (colon != std::string::npos) {
    target.key = scope.substr(colon + 1);
    if (form_key && *form_key != target.key) return Refuse("key does not match the scope");
  } else if (form_key) {
    target.key = *form_key;
  } else {
    return Fail("no key: the form has none and the scope names only a bucket", 400);
  }
  return target;
}

}  // namespace emulator
