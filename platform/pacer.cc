#include "platform/pacer.h"

#include <algorithm>

namespace platform {

namespace {

using std::chrono::nanoseconds;

nanoseconds StepOf(int64_t per_second) {
  const int64_t second = nanoseconds(std::chrono::seconds(1)).count();
  return nanoseconds((second + per_second - 1) / per_second);
}

}  // namespace

Pacer::Pacer(int64_t per_second, int64_t burst)
    : per_second_(per_second),
      step_(std::chrono::duration_cast<Duration>(StepOf(per_second))),
      tolerance_(step_ * burst) {}

Pacer::TimePoint Pacer::Reserve(TimePoint now) {
  const std::lock_guard lock(mutex_);
  // A slot left unused in a quiet spell is gone: only `burst` of them carry
  // over, which is what bounds any second to per_second + burst starts.
  const TimePoint next = std::max(next_.value_or(now - tolerance_), now - tolerance_);
  const TimePoint start = std::max(now, next);
  next_ = next + step_;
  if (start > now) last_held_back_ = now;
  return start;
}

bool Pacer::Limiting(TimePoint now) const {
  const std::lock_guard lock(mutex_);
  return last_held_back_ && now - *last_held_back_ < std::chrono::seconds(1);
}

}  // namespace platform
