#include "batch/retry_policy.h"

#include <algorithm>

namespace batch {

namespace {
constexpr int64_t kFirstCapMs = 500;
constexpr int64_t kLongestCapMs = 30'000;
constexpr int kLongestRetryAfterSeconds = 60;
}  // namespace

SystemRandomSource::SystemRandomSource() : engine_(std::random_device{}()) {}

uint64_t SystemRandomSource::UniformUpTo(uint64_t max) {
  return std::uniform_int_distribution<uint64_t>(0, max)(engine_);
}

bool IsTransient(const platform::Error& error) {
  switch (error.kind) {
    case platform::ErrorKind::kNoResponse:
    case platform::ErrorKind::kCutShort:
      return true;
    case platform::ErrorKind::kRefused:
      // 501 (not implemented) and 505 (version not supported) will answer the
      // same however often they are asked.
      return error.status == 429 || (error.status >= 500 && error.status <= 599 &&
                                     error.status != 501 && error.status != 505);
    case platform::ErrorKind::kOther:
    case platform::ErrorKind::kNotSent:
      return false;
  }
  return false;
}

std::chrono::milliseconds RetryDelay(int attempt, const platform::Error& error,
                                     RandomSource& random) {
  // 0.5 s doubles past 30 s by the seventh retry; clamping the shift first
  // keeps a large attempt number from overflowing it.
  const int doublings = std::clamp(attempt - 1, 0, 16);
  const int64_t cap = std::min(kLongestCapMs, kFirstCapMs << doublings);
  int64_t delay = static_cast<int64_t>(random.UniformUpTo(static_cast<uint64_t>(cap)));
  delay = std::min(delay, cap);  // a source that misbehaves cannot stretch the wait
  if (error.retry_after_seconds >= 0 && error.retry_after_seconds <= kLongestRetryAfterSeconds) {
    delay = std::max<int64_t>(delay, int64_t{error.retry_after_seconds} * 1000);
  }
  return std::chrono::milliseconds(delay);
}

}  // namespace batch
