/*
 * Builds a ServiceError from a reply in stages: status and request id first, then the message from
 * the body if the reply announces JSON. Each early return leaves the later fields at their
 * defaults.
 */
#include "storage/service_error.h"

#include <array>
#include <string_view>

#include "platform/json_reader.h"

namespace storage {

ServiceError ServiceErrorFromResponse(const platform::Response& response) {
  ServiceError error;
  error.status_code = response.status;
  if (const std::string* id = response.headers.Get("X-Reqid")) error.request_id = *id;
  const std::string* content_type = response.headers.Get("Content-Type");
  if (response.status <= 299 || response.content_length == 0 || content_type == nullptr ||
      !std::string_view(*content_type).starts_with("application/json")) {
    return error;
  }
  // Comes before decoding, since a body that could not be read in full must not be parsed.
  if (response.body_error) {
    error.message = response.body_error->text;
    return error;
  }
  // Decoded into locals so that a body that fails to parse leaves no key or number behind. For
  // {"key":"k"} the message becomes the whole body and the key stays empty.
  std::string message;
  std::string key;
  int32_t error_number = 0;
  const std::array<platform::json::Field, 3> fields = {{
      {"error", &message},
      {"key", &key},
      {"errno", &error_number},
  }};
  const auto decoded = platform::json::DecodeFirstValue(response.body, "storage.ErrorInfo", fields);
  if (!decoded || message.empty()) {
    error.message = response.body;
    return error;
  }
  error.message = std::move(message);
  error.key = std::move(key);
  error.error_number = error_number;
  return error;
}

}  // namespace storage
