#pragma once

// What the fuzz targets share: the text they expect back from the project's
// JSON writer and reader for outside bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace fuzz {

// `bytes` with each byte that begins no valid UTF-8 sequence as U+FFFD, as the
// JSON writer and reader both mend text.
inline std::string Mended(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const size_t n = platform::Utf8SequenceLength(bytes);
    out += n == 0 ? std::string_view("\xEF\xBF\xBD") : bytes.substr(0, n);
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

}  // namespace fuzz
