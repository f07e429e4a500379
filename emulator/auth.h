#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace emulator {

// The one account the emulator knows.
struct Account {
  std::string access_key;
  std::string secret_key;  // HMAC key bytes
};

// What a management request's "QBox" signature covers: the decoded path, "?"
// and the raw query when there is one, a line feed, and the body when the
// request's Content-Type is exactly "application/x-www-form-urlencoded".
std::string ManagementSigningText(std::string_view decoded_path, std::string_view raw_query,
                                  std::string_view content_type, std::string_view body);

// Whether `authorization` reads "QBox " + access key + ":" + URL-safe Base64
// of HMAC-SHA1(secret key, signing text), for this account.
bool VerifyManagementAuthorization(std::string_view authorization, std::string_view signing_text,
                                   const Account& account);

// Where an authorised upload may write.
struct UploadTarget {
  std::string bucket;
  std::string key;
  // The policy's "insertOnly" is not 0: the upload may make a new key only.
  bool insert_only = false;
};

// Checks an upload token "<access key>:<signature>:<encoded policy>" for the
// account and reads its policy: "scope" ("bucket" or "bucket:key"),
// "deadline" (Unix seconds, unsigned 32-bit) no earlier than `now`, and
// "insertOnly".
// `form_key` is the form's key field, nullopt when the form has none; a scope
// with a key admits only that key. Errors carry status 401 for a token that
// does not grant the upload and 400 when no key can be told.
[[nodiscard]] platform::Result<UploadTarget> AuthorizeUpload(
    std::string_view token, const std::optional<std::string>& form_key, int64_t now,
    const Account& account);

// Checks a private download domain's signed address, `address` being the
// scheme, the Host and the request target exactly as received: its last
// parameter must be "token=<access key>:<signature>", the one before it
// "e=<deadline in Unix seconds>", and the signature the URL-safe Base64 of
// HMAC-SHA1 (secret key) over the address up to and including that deadline.
// A deadline not after `now` is refused too. Every error carries status 401
// and says what was wrong.
[[nodiscard]] platform::Status VerifySignedDownload(std::string_view address, int64_t now,
                                                    const Account& account);

}  // namespace emulator
