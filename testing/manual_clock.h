#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace testing_support {

// A clock that stands still until the test moves it on.
class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1));
  TimePoint Now() const override;
  void WillWaitUntil(TimePoint when) override;
  void Watch(const std::function<void()>* moved) override;
  void Unwatch(const std::function<void()>* moved) override;

  // Moves the time on by `by` and tells the watchers.
  void Advance(std::chrono::steady_clock::duration by);
  // Waits until someone is about to wait for a time after now, and moves the
  // time there; false when none came. The bound only keeps a broken engine
  // from hanging the suite.
  [[nodiscard]] bool AdvanceToNextWait();

 private:
  void MoveTo(TimePoint when);

  std::atomic<TimePoint::rep> now_;
  // Held while the watchers are told, so that none goes meanwhile.
  std::mutex watchers_mutex_;
  std::vector<const std::function<void()>*> watchers_;
  // Taken under the waiters' own locks: never held while they are told.
  std::mutex waits_mutex_;
  std::condition_variable waits_changed_;
  std::optional<TimePoint> latest_wait_;
};

}  // namespace testing_support
