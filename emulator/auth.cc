/*
 * Checks the signatures on management requests, uploads and private downloads by splitting the
 * credential, then comparing its access key and signature with the account's key and with what
 * Sign makes from the same text. The signed text differs: the output of ManagementSigningText, the
 * encoded policy, or the address up to its deadline. Nothing is kept between calls; the account
 * and, where a deadline counts, the time are passed in.
 */
#include "emulator/auth.h"

#include <charconv>
#include <vector>

#include "emulator/base64.h"
#include "emulator/digest.h"
#include "emulator/upload_policy.h"

namespace emulator {

namespace {

using platform::Fail;
using platform::Result;
using platform::Status;

// Made with the emulator's own digest and Base64, so that a fault in the
// tool's signing cannot be matched by the same fault here.
std::string Sign(const Account& account, std::string_view text) {
  return EncodeBase64Url(HmacSha1Of(account.secret_key, text));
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
  // The line feed is added even when no body follows: "/copy/a/b" alone is signed as
  // "/copy/a/b\n".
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
  return SameSecret(credential.substr(0, colon), account.access_key) &&
         SameSecret(credential.substr(colon + 1), Sign(account, signing_text));
}

Result<UploadTarget> AuthorizeUpload(std::string_view token,
                                     const std::optional<std::string>& form_key, int64_t now,
                                     const Account& account) {
  // The token is split from the right, since the encoded policy and the signature contain no ":";
  // further colons would belong to the access key. A colon at 0 is refused first, because
  // policy_colon - 1 would wrap round and make the next search cover the whole token again.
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
  if (!SameSecret(access_key, account.access_key)) return Refuse("unknown access key");
  // The signature covers the policy in its encoded form, so it is checked before anything in the
  // policy is decoded or believed.
  if (!SameSecret(signature, Sign(account, encoded_policy))) return Refuse("bad token signature");

  const std::optional<std::string> policy_json = DecodeBase64Url(encoded_policy);
  if (!policy_json) return Refuse("policy is not URL-safe Base64");
  auto policy = ReadUploadPolicy(*policy_json);
  if (!policy) return Refuse(policy.error().text);
  const std::string& scope = policy->scope;
  if (scope.empty()) return Refuse("policy has no scope");
  // The deadline second itself still counts as valid here, whereas VerifySignedDownload refuses
  // it.
  if (static_cast<int64_t>(policy->deadline) < now) return Refuse("token expired");

  UploadTarget target;
  target.insert_only = policy->insert_only != 0;
  // The first colon divides the scope, so "demo:a:b" means bucket "demo" and key "a:b". Without a
  // colon, substr takes the whole scope as the bucket.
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

Status VerifySignedDownload(std::string_view address, int64_t now, const Account& account) {
  const size_t question = address.find('?');
  if (question == std::string_view::npos) return Refuse("token not specified");
  const std::string_view query = address.substr(question + 1);
  // The start of each parameter within the query.
  std::vector<size_t> starts = {0};
  for (size_t at = query.find('&'); at != std::string_view::npos; at = query.find('&', at + 1)) {
    starts.push_back(at + 1);
  }
  // A parameter ends one character before the next one starts, which leaves out the "&". For
  // "e=5&token=x" the starts are 0 and 4, so parameter(0) is the three characters "e=5".
  auto parameter = [&](size_t i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : query.size();
    return query.substr(starts[i], end - starts[i]);
  };
  const std::string_view last = parameter(starts.size() - 1);
  if (!last.starts_with("token=")) {
    // The address is refused either way; this loop only decides whether the message says that the
    // token is misplaced or absent.
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      if (parameter(i).starts_with("token=")) return Refuse("token is not the last parameter");
    }
    return Refuse("token not specified");
  }
  // The size is tested first because starts.size() - 2 would wrap round with a single parameter.
  if (starts.size() < 2 || !parameter(starts.size() - 2).starts_with("e=")) {
    return Refuse("no deadline e= before the token");
  }
  const std::string_view deadline_text = parameter(starts.size() - 2).substr(2);
  uint64_t deadline = 0;
  const auto [end, error] =
      std::from_chars(deadline_text.data(), deadline_text.data() + deadline_text.size(), deadline);
  // The number must fill the whole text: "12x" stops early, while an empty, signed or too large
  // value sets the error.
  if (error != std::errc() || end != deadline_text.data() + deadline_text.size()) {
    return Refuse("deadline e= is not a number of seconds");
  }

  // What was signed ends where "&token=" begins.
  const std::string_view signed_text = address.substr(0, question + 1 + starts.back() - 1);
  const std::string_view token = last.substr(6);
  const size_t colon = token.rfind(':');
  if (colon == std::string_view::npos) return Refuse("bad token");
  if (!SameSecret(token.substr(0, colon), account.access_key) ||
      !SameSecret(token.substr(colon + 1), Sign(account, signed_text))) {
    return Refuse("bad token");
  }
  // A negative time is caught before the cast, which would turn it into a huge unsigned value.
  if (now < 0 || deadline <= static_cast<uint64_t>(now)) return Refuse("token expired");
  return {};
}

}  // namespace emulator
