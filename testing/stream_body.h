#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "platform/http.h"

namespace testing_support {

// A body that is read once, at most `step` bytes a call, as from a pipe: it
// cannot return to its start. With `fail_at_end` the read after its last byte
// fails with "disk on fire".
class StreamBody final : public platform::Body {
 public:
  explicit StreamBody(std::string bytes, size_t step = 3, bool fail_at_end = false)
      : bytes_(std::move(bytes)), step_(step), fail_at_end_(fail_at_end) {}
  platform::Result<size_t> Read(std::span<char> buffer) override {
    if (at_ == bytes_.size() && fail_at_end_) return platform::Fail("disk on fire");
    const size_t n = std::min({buffer.size(), bytes_.size() - at_, step_});
    std::copy_n(bytes_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t step_;
  bool fail_at_end_;
  size_t at_ = 0;
};

}  // namespace testing_support
