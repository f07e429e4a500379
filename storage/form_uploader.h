#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http.h"

namespace storage {

struct UploadSettings {
  // When empty, the zone's list with upload host B first.
  std::vector<std::string> upload_hosts;
};

// Stores bytes under a key with one multipart/form-data POST to the first
// upload host, authorised by the upload token inside the form (no
// Authorization header, an unsigned client). Made afresh for each upload.
class FormUploader {
 public:
  // `transport` must outlive the uploader. A zone outside the table, with no
  // explicit hosts, stops the program with "invalid upload config: invalid zone".
  FormUploader(int zone, platform::Transport& transport, UploadSettings settings = {});

  const std::vector<std::string>& upload_hosts() const { return upload_hosts_; }

  // Sends fields "token", "key" and "file" (the data, with the key's last
  // element as file name) with a fresh boundary and the body's exact length.
  // The data is streamed behind the in-memory part headers, never copied. One
  // attempt, to the first host only; the CallService error is returned as is.
  // When `answer` is given, it receives the body of the service's 200 answer.
  [[nodiscard]] platform::Status UploadForm(std::string_view token, std::string_view key,
                                            std::string_view data, std::string* answer = nullptr);
  // As above for `size` bytes read from `data` (which must outlive the call);
  // a stream that ends sooner fails the upload.
  [[nodiscard]] platform::Status UploadForm(std::string_view token, std::string_view key,
                                            platform::Body& data, int64_t size,
                                            std::string* answer = nullptr);

 private:
  std::vector<std::string> upload_hosts_;
  platform::Client client_;
};

}  // namespace storage
