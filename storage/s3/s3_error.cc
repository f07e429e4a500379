/*
 * Turns an HTTP response into a platform::Error, adding detail as far as the body allows. The text
 * starts as the status line, and each early return leaves it with a note on why no S3 code could
 * be read. Only a body with an Error/Code gets the full form, followed by advice for a wrong
 * region or a skewed clock.
 */
#include "storage/s3/s3_error.h"

#include <ctime>

#include "platform/display_text.h"
#include "platform/quoted_key.h"
#include "platform/retry_after.h"
#include "storage/s3/xml_elements.h"

namespace storage::s3 {

namespace {

// Enough of a body that is not what it should be to tell what sent it.
constexpr size_t kShownBodyBytes = 200;

}  // namespace

platform::Error S3ErrorOf(const platform::Response& response) {
  platform::Error error{response.status_text, response.status, platform::ErrorKind::kRefused};
  if (response.status_text.empty()) error.text = "status " + std::to_string(response.status);
  // Set before the body is looked at, so the early returns below carry the retry advice too. The
  // current time is needed because Retry-After may be a date.
  error.retry_after_seconds = platform::RetryAfterSeconds(response.headers, std::time(nullptr));
  error.slow_down = platform::AsksToSlowDown(response);
  if (response.body_error) {
    error.text += ", its error body not read whole (" + response.body_error->text + ")";
    return error;
  }
  if (response.body.empty()) return error;
  auto elements = ReadXmlElements(response.body);
  if (!elements) {
    error.text += ", with an error body that is " + elements.error().text;
    // Depends on the wording of ReadXmlElements' errors. A body that is cut short is reported by
    // its length alone.
    if (elements.error().text.starts_with("not XML")) {
      error.text +=
          " (" + platform::OneLine(platform::CutOutsideText(response.body, kShownBodyBytes)) + ")";
    }
    return error;
  }
  std::string message, server_time, request_time, region;
  // Paths are matched from the root, so a success document yields no code. If an element is
  // repeated, the last one wins.
  for (const XmlElement& element : *elements) {
    if (element.path == "Error/Code") error.code = element.text;
    if (element.path == "Error/Message") message = element.text;
    if (element.path == "Error/ServerTime") server_time = element.text;
    if (element.path == "Error/RequestTime") request_time = element.text;
    if (element.path == "Error/Region") region = element.text;
  }
  if (error.code.empty()) {
    error.text += ", with an error body that names no error Code";
    return error;
  }
  // For example, "403 Forbidden" becomes "AccessDenied (403 Forbidden)".
  error.text = error.code + " (" + error.text + ")";
  if (!message.empty()) error.text += ": " + platform::OneLine(platform::CutOutsideText(message));
  if (error.code == "AuthorizationHeaderMalformed" && !region.empty()) {
    error.text += "; check region (the server expects " + platform::QuoteKey(region) + ")";
  }
  if (error.code == "RequestTimeTooSkewed") {
    error.text += "; this machine's clock is too far from the server's";
    // The server time opens the parenthesis, so a request time without it is not shown.
    if (!server_time.empty()) error.text += " (server time " + platform::OneLine(server_time);
    if (!server_time.empty() && !request_time.empty()) {
      error.text += ", request time " + platform::OneLine(request_time);
    }
    if (!server_time.empty()) error.text += ")";
    error.text += ": set the clock right";
  }
  return error;
}

}  // namespace storage::s3
