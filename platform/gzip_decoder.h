#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

struct z_stream_s;

namespace platform {

// Decodes a gzip stream piece by piece as it arrives, appending to `out`.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes `input`, appending at most `limit` bytes in all to `out`. When
  // zlib could not start, this and Finish give "gzip: cannot start decoding: "
  // and zlib's reason.
  [[nodiscard]] Status Feed(std::string_view input, std::string& out, size_t limit);
  // The stream must have ended: a cut one gives "unexpected EOF".
  [[nodiscard]] Status Finish() const;

 private:
  z_stream_s* stream_;
  bool ended_ = false;
  std::optional<Error> broken_;  // why zlib could not start
};

}  // namespace platform
