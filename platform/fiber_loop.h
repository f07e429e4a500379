#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Runs many blocking pieces of work on one thread: each is a fiber, with a
// stack of its own, that gives the thread back while its exchange is on the
// wire. The exchanges of all of them go over one curl multi handle, which
// the loop waits on, so a thousand exchanges in flight need a handful of
// threads rather than a thousand (whose making and ending alone would cost
// more than a key's round trips at a short distance).
//
// Everything but Wake is called on the thread that made the loop: the fiber
// calls (Perform, SleepUntil, Suspend) from one of its fibers, the others
// from outside them. A fiber runs until it waits, and nothing else runs on
// the thread meanwhile: a fiber that blocks the thread holds up its siblings.
class FiberLoop {
 public:
  using Clock = std::chrono::steady_clock;
  struct Fiber;

  // At most `max_fibers` at once; `max_connections`: idle connections kept
  // for reuse, over all fibers.
  FiberLoop(size_t max_fibers, long max_connections);
  // Every fiber must have ended.
  ~FiberLoop();
  FiberLoop(const FiberLoop&) = delete;
  FiberLoop& operator=(const FiberLoop&) = delete;

  // Whether the loop could be made (its multi handle): false leaves it unusable.
  bool ok() const { return multi_ != nullptr; }

  // Starts `body` as a fiber that runs from the next RunOnce; false when
  // there is no memory for its stack, or max_fibers are alive.
  [[nodiscard]] bool Spawn(std::function<void()> body);
  // Fibers started and not yet ended.
  size_t live() const { return live_; }

  // Runs the fibers that can go on; when none could, waits for the
  // exchanges, a sleeper's time, a Wake or `until`, whichever comes first,
  // and runs those that can go on then.
  void RunOnce(Clock::time_point until);
  // Cuts RunOnce's wait short. Any thread.
  void Wake();

  // The fiber running now, or null outside the loop's fibers.
  Fiber* current() const { return current_; }
  // In a fiber: runs `easy`'s exchange to its end over the loop's multi
  // handle, as curl_easy_perform would.
  CURLcode Perform(CURL* easy);
  // In a fiber: gives the thread back until `when`.
  void SleepUntil(Clock::time_point when);
  // In a fiber: gives the thread back until Ready(this fiber).
  void Suspend();
  // Lets a suspended fiber go on from the next RunOnce.
  void Ready(Fiber* fiber);

 private:
  static void Enter(unsigned int high, unsigned int low);
  void SwitchTo(Fiber* fiber);
  void SwitchOut(bool ending);
  void RunReady();
  void Collect();

  const size_t max_fibers_;
  CURLM* multi_;
  class StackRegion;
  std::unique_ptr<StackRegion> stacks_;  // made with the first fiber
  std::vector<std::unique_ptr<Fiber>> fibers_;
  std::vector<Fiber*> ended_;  // stacks to start new fibers on
  std::deque<Fiber*> ready_;
  std::vector<Fiber*> sleeping_;
  Fiber* current_ = nullptr;
  size_t live_ = 0;
  struct Home;  // the thread's own context, where fibers return
  std::unique_ptr<Home> home_;
};

}  // namespace platform
