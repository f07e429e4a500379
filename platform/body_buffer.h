#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

// Appends `bytes` to a response body that may never exceed `limit` bytes (the
// caller refuses a body before it would). Growing a buffer copies it, so for
// a moment both copies are resident: a body that doubled from just under half
// the limit would cost twice the limit. Here the buffer doubles only while the
// copy stays small, then jumps to the limit itself, so that no moment costs
// more than the limit. A fresh string is reserved because libstdc++ rounds a
// reserve on a grown string up to double.
inline void AppendWithin(std::string& body, std::string_view bytes, size_t limit) {
  const size_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    const size_t doubled = body.capacity() * 2;
    std::string bigger;
    bigger.reserve(doubled <= limit / 2 ? std::max(needed, doubled) : std::max(needed, limit));
    bigger.append(body);
    body.swap(bigger);
  }
  body.append(bytes);
}

}  // namespace platform
