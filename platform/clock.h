#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Where a run reads the time it waits for: the steady clock, or in a test
// one that the test moves on, so that a wait ends when the test says rather
// than after real time.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Said by one who is about to wait until `when`: a test's clock may be
  // moved there.
  virtual void WillWaitUntil(TimePoint /*when*/) {}
  // Until Unwatch, `moved` is called, on the thread that moves the clock,
  // whenever it jumps ahead, so that whoever waits for a time looks again
  // at once. A clock whose time flows never jumps. `moved` must not Watch
  // or Unwatch.
  virtual void Watch(const std::function<void()>* /*moved*/) {}
  virtual void Unwatch(const std::function<void()>* /*moved*/) {}
};

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace platform
