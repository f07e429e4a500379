#pragma once

#include "platform/fiber_loop.h"

namespace platform {

// What one fiber of a loop waits for and something else on the loop's
// thread brings about: set, or not yet. One fiber waits at a time.
class FiberEvent {
 public:
  explicit FiberEvent(FiberLoop& loop, bool set = false) : loop_(loop), set_(set) {}
  FiberEvent(const FiberEvent&) = delete;
  FiberEvent& operator=(const FiberEvent&) = delete;

  bool is_set() const { return set_; }
  // Not set from now on, with no fiber waiting.
  void Reset();
  // Lets the waiting fiber, if any, go on from the loop's next turn.
  void Set();
  // In a fiber of the loop: returns once set (at once when it is).
  void Wait();

 private:
  FiberLoop& loop_;
  bool set_;
  FiberLoop::Fiber* waiter_ = nullptr;
};

}  // namespace platform
