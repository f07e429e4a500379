#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"

namespace testing_support {

// A byte source over `bytes` (a keys "file") that hands out at most `step`
// bytes per read and, once its bytes are spent, either ends or fails with
// `failure`: small steps put line ends and prefixes across read boundaries.
inline std::move_only_function<platform::Result<size_t>(std::span<char>)> StringSource(
    std::string bytes, size_t step, std::optional<platform::Error> failure = std::nullopt) {
  return [bytes = std::move(bytes), step, failure = std::move(failure),
          pos = size_t{0}](std::span<char> buffer) mutable -> platform::Result<size_t> {
    if (pos == bytes.size() && failure) return std::unexpected(*failure);
    const size_t n = std::min({step, buffer.size(), bytes.size() - pos});
    std::memcpy(buffer.data(), bytes.data() + pos, n);
    pos += n;
    return n;
  };
}

}  // namespace testing_support
