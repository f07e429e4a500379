#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fiber_loop.h"

namespace platform {

// A few threads for the long computations of fibers (a rewrite of a body of
// many megabytes, a manifest's checks): the fiber hands its work over and
// gives its thread back until the work is done, so that the exchanges of
// the fibers beside it go on meanwhile, inside their time limits. The
// threads start as work first needs them, up to `threads`.
class ComputePool {
 public:
  explicit ComputePool(size_t threads);
  // Every fiber that handed work over has it back.
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  // Input below which the work is quicker done in place than handed over
  // (the rewrite of a playlist's body is a few hundred bytes a microsecond).
  static constexpr size_t kWorthBytes = size_t{64} << 10;

  // Runs `work` to its end and returns what it threw, if anything, as
  // thrown: on one of the pool's threads when called from a fiber of `loop`
  // that shares its thread with others, in place otherwise (no pool, no
  // loop, or no thread to be had).
  static void Run(ComputePool* pool, FiberLoop* loop, const std::function<void()>& work);
  // The same for work on `bytes` of input, done in place when they are
  // fewer than kWorthBytes.
  static void RunOn(size_t bytes, ComputePool* pool, FiberLoop* loop,
                    const std::function<void()>& work);

 private:
  struct Job;
  // Takes up `job`; false when no thread of the pool can.
  bool Hand(Job& job);
  void Serve();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job*> jobs_;
  size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
