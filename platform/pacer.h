#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

// A pace shared by every request of a run. Each request takes the next free
// slot on a clock that moves on by a 1/rate step per request (the "virtual
// scheduling" form of a token bucket), so that many callers wait for their
// own slots at once; and when its slot comes it starts only if the second
// before holds fewer than rate + `burst` starts. So a request woken late (its
// thread was held up, or its sleep ended late) takes a new slot rather than
// going with the others woken at the same moment, and no second ever holds
// more than rate + `burst` starts.
//
// The rate is the ceiling (--rate) until the service asks the run to slow
// down. Such an answer halves it, once for all the requests that went out at
// the same pace (answers to requests sent before the last cut cut no more);
// while answers are fine and the pace is what holds requests back it grows
// again by about a sixteenth (one request a second at least) every second,
// as congestion control does, never above the ceiling. Without a ceiling nothing is held back until
// the first slow-down, which halves the starts of the second before it.
//
// Thread-safe. It reads no clock of its own: callers say what time it is.
class Pacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // `ceiling`: at most that many requests a second, 0 for none; `burst` >= 0.
  explicit Pacer(int64_t ceiling, int64_t burst = 0);

  // Takes the next slot for a request that would start at `now`, and says when
  // it may try to Start: `now` itself, or a later time to wait for.
  TimePoint Reserve(TimePoint now);
  // Whether a request may start at `now`, at or after its slot: true counts it
  // as started; false when the second before is full, and the request must
  // Reserve a new slot.
  bool Start(TimePoint now);

  // The answer, at `now`, to a request started at `started` asks the run to
  // slow down.
  void SlowDown(TimePoint started, TimePoint now);
  // An answer at `now` was fine.
  void Fine(TimePoint now);

  // Whether the pace held a request back within the second before `now`: it
  // is what limits the run rather than the round trips.
  bool Limiting(TimePoint now) const;
  // The pace now, in requests a second; 0 while there is none.
  int64_t per_second() const;
  // The lowest pace a slow-down brought the run to; 0 when none came.
  int64_t slowest() const;
  int64_t ceiling() const { return ceiling_; }

 private:
  Duration Step() const;
  void Forget(TimePoint now);

  const int64_t ceiling_;
  const int64_t burst_;
  mutable std::mutex mutex_;
  double rate_;                    // 0: no pace
  std::optional<TimePoint> next_;  // the next free slot; none before the first request
  std::deque<TimePoint> starts_;   // within the last second
  std::optional<TimePoint> last_held_back_;
  std::optional<TimePoint> last_cut_;
  double slowest_ = 0;
};

}  // namespace platform
