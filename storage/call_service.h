#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"

namespace storage {

// What a call may add to the request beyond the usual, and where its answer goes.
struct CallOptions {
  std::string request_id;  // sent as "X-Reqid" when not empty
  // Set before the usual headers; a "User-Agent" here is kept.
  platform::Headers headers;
  // When set, receives the body of a 200 answer; a body that did not arrive
  // whole then fails the call with its read error.
  std::string* answer = nullptr;
};

// Sends one request to the service and judges the reply.
//
// `endpoint` is a URL, or "-H <host> <url>": then the connection goes to the
// URL and "Host" carries <host> ("invalid request url" when no blank follows
// the host). The headers are completed in this order: "Content-Type" (also
// without a body), "Content-Length" (`length`, for a body or a POST),
// "X-Reqid" when given, "User-Agent" = ClientIdentity() unless present.
//
// Only status 200 is a success. Any other reply is returned as the
// ServiceError of ServiceErrorFromResponse (text = message, status = status
// code); a request that could not be built or sent fails with that error.
[[nodiscard]] platform::Status CallService(platform::Client& client, std::string_view method,
                                           std::string_view endpoint, std::string_view content_type,
                                           std::unique_ptr<platform::Body> body, int64_t length,
                                           const CallOptions& options = {});

}  // namespace storage
