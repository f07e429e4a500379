#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/http.h"

namespace storage {

// A reply of the service that arrived but is not a success. Its text, the one
// the user is shown, is the message alone: neither the status code nor the
// request id is added, and an empty message gives an empty text.
struct ServiceError {
  std::string message;       // "error" of a JSON error body, the whole body, or empty
  std::string key;           // "key" of a JSON error body
  std::string request_id;    // the reply's "X-Reqid"
  int32_t error_number = 0;  // "errno" of a JSON error body
  int32_t status_code = 0;

  const std::string& Text() const { return message; }
  // text = message, status = status code, so that callers can still tell one
  // refusal from another.
  platform::Error ToError() const {
    return platform::Error{message, status_code, platform::ErrorKind::kRefused};
  }
};

// The error for a reply that is not a success. The request id comes from
// "X-Reqid". The body is looked at only when the status is above 299, the
// declared length is not 0 and "Content-Type" begins with "application/json":
// then the message is its "error" member (with "key" and "errno"), or the
// whole body when it does not parse or "error" is missing or empty, or the
// read error's text when the body could not be read.
ServiceError ServiceErrorFromResponse(const platform::Response& response);

}  // namespace storage
