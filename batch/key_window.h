#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/key_plan.h"
#include "batch/kind_of_work.h"
#include "batch/stop_request.h"
#include "platform/clock.h"
#include "platform/compute_pool.h"
#include "platform/fiber_loop.h"

namespace batch {

// A run's keys (a KeyPlan) and the workers that do their work, on threads
// and in fibers of the window's own.
class KeyWindow {
 public:
  using Limits = WindowLimits;

  // Makes a worker of its own, whose exchanges go over `loop` and whose
  // long computations go to `aside`.
  using WorkerMaker = std::function<std::unique_ptr<KeyWorker>(platform::FiberLoop& loop,
                                                               platform::ComputePool& aside)>;

  // `jobs` workers, each in a fiber of its own that `make_worker` makes it
  // in and where it ends, on min(jobs, kMaxThreads) threads, the workers
  // spread evenly over them (WorkersOn), each thread's over one loop of
  // exchanges. A thread starts when a key is added that no
  // started thread is free to take, and a worker when its thread first has a
  // key for it: a short run starts few, a long one's first keys go out while
  // later threads are still being made, and the workers' set-up and ending
  // (their connections) run side by side. `make_worker` and `stop` must
  // outlive the window. Without `keep_going`, no key starts after a failed
  // one.
  // Each worker holds what `needs` says: the window keeps a stack for each
  // of its exchanges and lets its thread's loop keep its connections.
  // A key waiting to try again is due by `clock`, which must outlive the
  // window.
  KeyWindow(size_t jobs, WorkerNeeds needs, WorkerMaker make_worker, bool keep_going,
            const StopRequest& stop, platform::Clock& clock, Limits limits = {});
  // Ends and joins the workers (keys in hand finish first).
  ~KeyWindow();
  KeyWindow(const KeyWindow&) = delete;
  // Making and ending a thread costs about as much as a round trip on a near
  // peer; a few dozen threads keep every core busy on the keys' own work.
  static constexpr size_t kMaxThreads = 64;
  KeyWindow& operator=(const KeyWindow&) = delete;

  // The threads `jobs` workers run on, and the workers of thread `index`
  // (from 0): the first threads take one more where they do not divide.
  static size_t ThreadsFor(size_t jobs);
  static size_t WorkersOn(size_t jobs, size_t index);

  // What keeps the window from starting, said before any key is added:
  // stacks for its fibers that the system would not give.
  std::optional<std::string> Unable() const;
  // Whether another key may be added now.
  bool HasRoom() const;
  void Add(KeyRecord record);
  // The front key when it is finished and was handled (an abandoned key and
  // everything after it are for the next run).
  std::optional<KeyRecord> TakeFinishedFront();
  // No key is added from now on: a thread whose workers have nothing left to
  // take up ends, while others finish their last keys.
  void KeysEnded();
  // No key starts from now on; keys in hand go on. With `abandon_waiting`,
  // keys waiting to try again end as not handled.
  void StopStarting(bool abandon_waiting);
  // Keys being worked on or waiting to try again.
  size_t InFlight() const;
  bool Empty() const;
  // The line of the front key, if any.
  std::optional<uint64_t> FrontLine() const;
  // Waits until a key finishes or `timeout` passes.
  void WaitForChange(std::chrono::milliseconds timeout);
  // Whether a worker ran out of memory: no key starts from then on, and the
  // run is to end as any other that runs out of it.
  bool OutOfMemory() const;

 private:
  using Clock = KeyPlan::Clock;
  using Place = KeyPlan::Place;

  // A worker's fiber and the key handed to it.
  struct Slot;
  // A thread's life: keys taken up by its `workers` until the window closes.
  void Live(size_t workers);
  // Under the lock: hands keys to the free slots, `look_again` as for Next;
  // true when a slot that has no worker yet got one.
  bool HandOut(std::vector<Slot>& slots, platform::FiberLoop& loop,
               std::optional<Clock::time_point>& look_again);
  // Not under the lock: starts the fibers of slots that got their first key.
  void StartWorkers(std::vector<Slot>& slots, platform::FiberLoop& loop);
  // Under the lock: whether a thread with no key in hand may end now.
  bool Done();
  // In a worker's fiber: the key taken up by `worker`, made first when
  // there is none. A failure that unwinds out of the worker fails the key
  // with its text and ends the worker (its side exchanges too) before the
  // key is settled; the next key gets a new one.
  Progress Work(std::unique_ptr<KeyWorker>& worker, platform::FiberLoop& loop, KeyRecord& record);
  // Ends the key as failed with `text`, which follows its name.
  static void Fail(KeyRecord& record, std::string_view text);
  // Under the lock: what a worker's Advance came to.
  void Settle(Place& place, const Progress& progress);
  // Under the lock: the steady time by which a wait for `when` on the
  // window's clock looks again, said to the clock first. A clock that jumps
  // wakes the wait (clock_moved_).
  std::chrono::steady_clock::time_point WaitEnd(Clock::time_point when);
  // Every thread looks again at what is due.
  void TimeMoved();

  const WorkerMaker make_worker_;
  const StopRequest& stop_;
  platform::Clock& clock_;
  const size_t jobs_;
  const WorkerNeeds needs_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // a key to take up, or the end
  std::condition_variable changed_;     // a key finished
  bool changed_since_wait_ = false;     // ... since WaitForChange last returned
  KeyPlan plan_;
  size_t idle_ = 0;                            // started threads waiting for a key to take up
  size_t wakes_pending_ = 0;                   // ... of which Add has woken that many
  std::vector<platform::FiberLoop*> polling_;  // threads waiting on exchanges with a slot free
  bool closing_ = false;
  bool out_of_memory_ = false;
  platform::FiberStacks stacks_;  // for every thread's fibers, marked before any thread starts
  platform::ComputePool aside_;   // every thread's; ends after them
  // Both the driver's alone, in Add.
  size_t max_threads_;  // jobs_, or fewer once the system gave no more
  std::vector<std::thread> threads_;
  const std::function<void()> clock_moved_ = [this] { TimeMoved(); };
};

}  // namespace batch
