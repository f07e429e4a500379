#include "platform/pacer.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr std::chrono::seconds kSecond(1);

}  // namespace

Pacer::Pacer(int64_t ceiling, int64_t burst)
    : ceiling_(ceiling), burst_(burst), rate_(static_cast<double>(ceiling)) {}

Pacer::Duration Pacer::Step() const {
  // Rounded up, so that a second never holds more steps than the rate.
  const auto step = std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(1e9 / rate_)));
  return std::chrono::duration_cast<Duration>(step);
}

void Pacer::Forget(TimePoint now) {
  while (!starts_.empty() && starts_.front() <= now - kSecond) starts_.pop_front();
}

Pacer::TimePoint Pacer::Reserve(TimePoint now) {
  const std::lock_guard lock(mutex_);
  if (rate_ <= 0) return now;
  const Duration step = Step();
  const Duration tolerance = step * burst_;
  // A slot left unused in a quiet spell is gone: only `burst` of them carry
  // over.
  const TimePoint next = std::max(next_.value_or(now - tolerance), now - tolerance);
  const TimePoint start = std::max(now, next);
  next_ = next + step;
  if (start > now) last_held_back_ = now;
  return start;
}

bool Pacer::Start(TimePoint now) {
  const std::lock_guard lock(mutex_);
  Forget(now);
  if (rate_ > 0 &&
      static_cast<int64_t>(starts_.size()) >= static_cast<int64_t>(std::ceil(rate_)) + burst_) {
    last_held_back_ = now;
    return false;
  }
  starts_.push_back(now);
  return true;
}

void Pacer::SlowDown(TimePoint started, TimePoint now) {
  const std::lock_guard lock(mutex_);
  if (last_cut_ && started < *last_cut_) return;
  Forget(now);
  const double base = rate_ > 0 ? rate_ : static_cast<double>(starts_.size());
  rate_ = std::max(1.0, base / 2);
  last_cut_ = now;
  slowest_ = slowest_ > 0 ? std::min(slowest_, rate_) : rate_;
  // The slots already handed out were at the old pace.
  next_ = std::max(next_.value_or(now), now);
}

void Pacer::Fine(TimePoint now) {
  const std::lock_guard lock(mutex_);
  if (!last_cut_ || rate_ <= 0) return;
  if (ceiling_ > 0 && rate_ >= static_cast<double>(ceiling_)) return;
  // Raised only while the pace holds requests back: beyond what the run
  // asks for, a higher pace would say nothing of what the service bears.
  if (!last_held_back_ || now - *last_held_back_ >= kSecond) return;
  // About max(1, rate/16) requests a second more every second at the pace:
  // a slow service comes back gently, a fast one within seconds.
  rate_ += std::max(1.0, rate_ / 16) / rate_;
  if (ceiling_ > 0) rate_ = std::min(rate_, static_cast<double>(ceiling_));
}

bool Pacer::Limiting(TimePoint now) const {
  const std::lock_guard lock(mutex_);
  return rate_ > 0 && last_held_back_ && now - *last_held_back_ < kSecond;
}

int64_t Pacer::per_second() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int64_t>(std::floor(rate_));
}

int64_t Pacer::slowest() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int64_t>(std::floor(slowest_));
}

}  // namespace platform
