// The body of a refusal is outside input: the service, or whatever answers in
// its place (a proxy, a load balancer's error page), may send any bytes. The
// first byte of the input picks the status, the content type and how the body
// is made: the rest of the input as it stands, or the rest as the "error"
// member of the JSON object the service writes, which must then come back as
// the message exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/mended.h"
#include "platform/display_text.h"
#include "platform/http.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"
#include "storage/service_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr int kStatuses[] = {200, 299, 300, 400, 401, 404, 500, 579, 612, 614, 631, 701};
  constexpr const char* kTypes[] = {"application/json", "application/json; charset=utf-8",
                                    "text/html", nullptr};

  platform::Response response;
  response.status = kStatuses[choice % 12];
  const char* type = kTypes[(choice / 12) % 4];
  const bool as_member = (choice / 48) % 2 == 1;
  const bool cut_short = (choice / 96) % 2 == 1;
  if (type != nullptr) response.headers.Add("Content-Type", type);
  response.headers.Add("X-Reqid", "req-1");
  response.body = as_member ? "{\"error\":" + platform::json::Quoted(rest) + ",\"errno\":612}"
                            : std::string(rest);
  response.content_length = static_cast<int64_t>(response.body.size());
  if (cut_short) response.body_error = platform::Error{"unexpected EOF"};

  const storage::ServiceError error = storage::ServiceErrorFromResponse(response);
  if (error.status_code != response.status || error.request_id != "req-1") std::abort();
  const platform::Error as_error = error.ToError();
  if (as_error.text != error.message || as_error.status != response.status) std::abort();
  if (!platform::IsValidUtf8(error.key)) std::abort();

  // The body counts only for a refusal that says it is JSON and is not empty.
  const bool read = response.status > 299 && type != nullptr &&
                    std::string_view(type).starts_with("application/json") &&
                    !response.body.empty();
  if (!read) {
    if (!error.message.empty()) std::abort();
  } else if (cut_short) {
    if (error.message != "unexpected EOF") std::abort();
  } else if (as_member) {
    // What the service wrote comes back: its text, or the whole body when
    // it wrote an empty one.
    const std::string want = rest.empty() ? response.body : fuzz::Mended(rest);
    if (error.message != want) std::abort();
    if (!rest.empty() && error.error_number != 612) std::abort();
  } else if (error.message != response.body && !platform::IsValidUtf8(error.message)) {
    // Anything else is the whole body or a decoded member, which is mended.
    std::abort();
  } else if (error.message.empty()) {
    std::abort();
  }

  // What a person is shown stays short whatever the service sent.
  const std::string shown = platform::CutOutsideText(error.message);
  if (shown.size() > platform::kMaxOutsideText + 40) std::abort();
  if (error.message.size() <= platform::kMaxOutsideText && shown != error.message) std::abort();
  return 0;
}
