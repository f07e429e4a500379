#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace storage {

// A fresh multipart boundary: the lower-case hexadecimal form of 30 bytes of
// the secure random source (60 characters). Stops the program when the source
// fails: no form goes out without a fresh boundary.
std::string NewBoundary();

// The "filename" of the file part: the key's last "/"-separated element ("."
// for an empty key, "/" for a key of "/" alone), with "\" and '"' escaped.
std::string FormFileName(std::string_view key);

// The upload form around its data: `head` holds the "token" and "key" parts
// and the header of the "file" part; the data follows it, then `closing`.
struct UploadFormFrame {
  std::string head;
  std::string closing;  // "\r\n--<boundary>--\r\n"

  int64_t Length(int64_t data_size) const {
    return static_cast<int64_t>(head.size()) + data_size + static_cast<int64_t>(closing.size());
  }
};

UploadFormFrame MakeUploadFormFrame(std::string_view boundary, std::string_view token,
                                    std::string_view key);

}  // namespace storage
