#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace platform {

// A pace shared by every request of a run: at most `per_second` requests
// start in any second, beyond a burst of `burst` more after a quiet spell.
// Each request takes the next free slot on a clock that moves on by a
// 1/per_second step per request (the "virtual scheduling" form of a token
// bucket), so a request never waits for another to finish, only for its own
// slot: many callers can hold slots ahead and wait for them at once.
// Thread-safe. It reads no clock of its own: callers say what time it is.
class Pacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // `per_second` >= 1; `burst` >= 0.
  explicit Pacer(int64_t per_second, int64_t burst = 0);

  // Takes the next slot for a request that would start at `now`, and says when
  // it may start: `now` itself, or a later time to wait for.
  TimePoint Reserve(TimePoint now);

  // Whether the pace held a request back within the second before `now`: it
  // is what limits the run rather than the round trips.
  bool Limiting(TimePoint now) const;

  int64_t per_second() const { return per_second_; }

 private:
  const int64_t per_second_;
  const Duration step_;
  const Duration tolerance_;  // burst steps
  mutable std::mutex mutex_;
  std::optional<TimePoint> next_;  // the next free slot; none before the first request
  std::optional<TimePoint> last_held_back_;
};

}  // namespace platform
