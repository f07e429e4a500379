/*
 * Holds a steady time in an atomic that only MoveTo changes after construction, calling each
 * watcher once the new value is stored. Waiters report their deadlines through WillWaitUntil, and
 * AdvanceToNextWait blocks until the latest of them lies ahead of Now, then moves there.
 */
#include "testing/manual_clock.h"

#include <algorithm>

namespace testing_support {

ManualClock::ManualClock(TimePoint start) : now_(start.time_since_epoch().count()) {}

ManualClock::TimePoint ManualClock::Now() const {
  return TimePoint(TimePoint::duration(now_.load()));
}

void ManualClock::WillWaitUntil(TimePoint when) {
  std::lock_guard lock(waits_mutex_);
  // Only the furthest deadline is kept: after 5 s and then 2 s it stays at 5 s.
  latest_wait_ = std::max(latest_wait_.value_or(when), when);
  waits_changed_.notify_all();
}

void ManualClock::Watch(const std::function<void()>* moved) {
  std::lock_guard lock(watchers_mutex_);
  watchers_.push_back(moved);
}

void ManualClock::Unwatch(const std::function<void()>* moved) {
  std::lock_guard lock(watchers_mutex_);
  std::erase(watchers_, moved);
}

void ManualClock::Advance(std::chrono::steady_clock::duration by) { MoveTo(Now() + by); }

bool ManualClock::AdvanceToNextWait() {
  std::unique_lock lock(waits_mutex_);
  if (!waits_changed_.wait_for(lock, std::chrono::seconds(60),
                               [&] { return latest_wait_ && *latest_wait_ > Now(); })) {
    return false;
  }
  const TimePoint when = *latest_wait_;
  // Released before the watchers run: one may need a lock whose holder is blocked in WillWaitUntil
  // on this mutex.
  lock.unlock();
  MoveTo(when);
  return true;
}

void ManualClock::MoveTo(TimePoint when) {
  std::lock_guard lock(watchers_mutex_);
  now_.store(when.time_since_epoch().count());
  for (const std::function<void()>* moved : watchers_) (*moved)();
}

}  // namespace testing_support
