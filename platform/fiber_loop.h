#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Fibers' stacks, each with a page below it that no access may reach, so
// that running out of one ends the program rather than overwriting another.
// One mapping holds them all. The guard pages of the first `marked_now` are
// marked at once, in the page tables where the kernel can (Linux 6.13 and
// later): marked as fibers start, on many threads at once, they would hold up
// every thread that faults in a page meanwhile; the rest, which few runs
// need, as they are taken. Only touched pages are ever backed. Take is
// thread-safe.
class FiberStacks {
 public:
  explicit FiberStacks(size_t count) : FiberStacks(count, count) {}
  FiberStacks(size_t count, size_t marked_now);
  ~FiberStacks();
  FiberStacks(const FiberStacks&) = delete;
  FiberStacks& operator=(const FiberStacks&) = delete;

  // The bottom of a stack not handed out before, or null when none is left.
  char* Take();
  static size_t size();
  // The stacks to be had: those asked for, or none when the system would
  // not map them, or fewer when it would not mark their guard pages.
  size_t count() const { return count_; }
  // The address space `count` stacks take.
  static size_t BytesFor(size_t count);

 private:
  bool Guard(size_t index);

  size_t count_;
  size_t marked_now_ = 0;
  const size_t stride_;  // a guard page and a stack
  const size_t mapped_;
  char* base_ = nullptr;
  std::atomic<size_t> taken_{0};
};

// Runs many blocking pieces of work on one thread: each is a fiber, with a
// stack of its own, that gives the thread back while its exchange is on the
// wire. The exchanges of all of them go over one curl multi handle, which
// the loop waits on, so a thousand exchanges in flight need a handful of
// threads rather than a thousand (whose making and ending alone would cost
// more than a key's round trips at a short distance). The loop waits on
// epoll for the sockets curl names, and lets curl act on the one that is
// ready, so that each answer costs the same however many are in flight.
//
// Everything but Wake is called on the thread that made the loop. Spawn and
// Ready are called from the loop's fibers or from outside them; Perform,
// SleepUntil and Suspend only from a fiber, which they hold until it may go
// on. A fiber runs until it waits, and nothing else runs on the thread
// meanwhile: a fiber that blocks the thread holds up its siblings.
//
// A fiber is new (spawned, not yet run), running, ready (to run at the next
// turn), sleeping (until a time), waiting (for its exchange, or for Ready)
// or ended. Only these moves are made: new or ready to running; running to
// sleeping, waiting or ended; sleeping or waiting to ready; ended to new.
// Debug and sanitized builds abort on any other, naming both states; other
// builds leave the fiber as it is. A fiber's body must not let an exception
// out: that ends the program, as it does from a thread's function. Nor may
// it wait while an exception unwinds or is being handled: the runtime keeps
// those per thread, and another fiber's would take their place.
class FiberLoop {
 public:
  using Clock = std::chrono::steady_clock;
  struct Fiber;
  enum class State { kNew, kRunning, kReady, kSleeping, kWaiting, kEnded };
  static const char* Name(State state);

  // Fibers on stacks from `stacks` (shared with other loops; it must outlive
  // this one); `max_connections`: idle connections kept for reuse, over all
  // fibers.
  FiberLoop(FiberStacks& stacks, long max_connections);
  // With stacks of its own for `max_fibers` alive at once.
  FiberLoop(size_t max_fibers, long max_connections);
  // Every fiber must have ended.
  ~FiberLoop();
  FiberLoop(const FiberLoop&) = delete;
  FiberLoop& operator=(const FiberLoop&) = delete;

  // Starts `body` as a fiber that runs from the next RunOnce; false when no
  // stack is left for it (the stack of an ended fiber carries a new one).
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
  // Lets a waiting fiber go on from the next RunOnce.
  void Ready(Fiber* fiber);
  // The same from any thread (the fiber waits for something done there):
  // the loop readies it at its next turn, and wakes for it.
  void ReadyFromAnyThread(Fiber* fiber);
  static State StateOf(const Fiber* fiber);

 private:
  static void Enter(unsigned int high, unsigned int low);
  // curl's socket and timer callbacks.
  static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* loop, void* known);
  static int OnTimer(CURLM* multi, long timeout_ms, void* loop);
  // Lets curl act on what the wait saw, or on all its exchanges where epoll
  // is not to be had.
  void Act(Clock::time_point until);
  // Sets up the waiting on epoll, where it is to be had.
  void Watch();
  // Moves `fiber` to `to` when it is in one of `from` (a mask of states);
  // false otherwise, after aborting where moves are checked.
  static bool Move(Fiber& fiber, unsigned from, State to);
  // From a fiber of this loop only, where calls are checked.
  Fiber& Running(const char* call);
  void SwitchTo(Fiber* fiber);
  void SwitchOut(State to);
  void RunReady();
  void Collect();
  void TakeReadiedElsewhere();

  std::unique_ptr<FiberStacks> own_stacks_;
  FiberStacks* stacks_;
  CURLM* multi_;
  int epoll_ = -1;
  int wake_ = -1;                           // an eventfd among epoll's, that Wake writes to
  std::optional<Clock::time_point> timer_;  // when curl asks to act on its timeouts
  std::vector<std::unique_ptr<Fiber>> fibers_;
  std::vector<Fiber*> ended_;  // stacks to start new fibers on
  std::deque<Fiber*> ready_;
  std::vector<Fiber*> sleeping_;
  std::mutex elsewhere_mutex_;
  std::vector<Fiber*> readied_elsewhere_;  // by other threads, for the next turn
  Fiber* current_ = nullptr;
  size_t live_ = 0;
  struct Home;  // the thread's own context, where fibers return
  std::unique_ptr<Home> home_;
};

}  // namespace platform
