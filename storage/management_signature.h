#pragma once

#include <string>

#include "platform/error.h"
#include "platform/http.h"
#include "storage/credentials.h"

namespace storage {

// access key ":" URL-safe Base64 of HMAC-SHA1 (secret key) over the signing
// text: the decoded path, "?" and the raw query when the query is not empty,
// "\n", then the body bytes when `include_body` is set and there is a body.
//
// An in-memory body is signed over its unread bytes and left in place. Any
// other body is read (its declared length, or to its end when the length is
// -1) and replaced by an in-memory body over the bytes read, so that exactly
// the signed bytes are sent. Fails with the body's read error, when the body
// ends before its declared length, or with "no body" when the declared length
// is 0.
[[nodiscard]] platform::Result<std::string> SignManagementRequest(const Credentials& credentials,
                                                                  platform::Request& request,
                                                                  bool include_body);

}  // namespace storage
