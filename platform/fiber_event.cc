#include "platform/fiber_event.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace platform {

void FiberEvent::Reset() {
  if (waiter_ != nullptr) {
    std::fputs("fiber event: reset while a fiber waits for it\n", stderr);
    std::abort();
  }
  set_ = false;
}

void FiberEvent::Set() {
  set_ = true;
  if (waiter_ != nullptr) loop_.Ready(std::exchange(waiter_, nullptr));
}

void FiberEvent::Wait() {
  if (set_) return;
  // Another fiber run meanwhile would take this thread's exceptions in
  // flight for its own.
  if (std::uncaught_exceptions() > 0) {
    std::fputs("fiber event: waited for while an exception unwinds\n", stderr);
    std::abort();
  }
  while (!set_) {
    waiter_ = loop_.current();
    loop_.Suspend();
  }
}

}  // namespace platform
