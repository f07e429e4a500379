#include "platform/compute_pool.h"

#include <atomic>
#include <exception>
#include <system_error>

namespace platform {

struct ComputePool::Job {
  const std::function<void()>& work;
  FiberLoop& loop;
  FiberLoop::Fiber* fiber;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
};

ComputePool::ComputePool(size_t threads) : max_threads_(threads) {}

ComputePool::~ComputePool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ComputePool::Run(ComputePool* pool, FiberLoop* loop, const std::function<void()>& work) {
  // A fiber alone on its thread holds up no other by computing there.
  if (pool == nullptr || loop == nullptr || loop->current() == nullptr || loop->live() < 2) {
    return work();
  }
  Job job{work, *loop, loop->current(), nullptr};
  if (!pool->Hand(job)) return work();
  // Readied by the pool's thread once the work is done; the loop runs the
  // fiber's siblings meanwhile. It waits even for work done already: the
  // pool's thread readies it after saying so, and the fiber, its loop and
  // the job must still be there then.
  do {
    loop->Suspend();
  } while (!job.done.load(std::memory_order_acquire));
  if (job.failure) std::rethrow_exception(job.failure);
}

void ComputePool::RunOn(size_t bytes, ComputePool* pool, FiberLoop* loop,
                        const std::function<void()>& work) {
  if (bytes < kWorthBytes) return work();
  Run(pool, loop, work);
}

bool ComputePool::Hand(Job& job) {
  std::lock_guard lock(mutex_);
  if (idle_ == 0 && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // The system gives no more threads: those there are take the work.
      if (threads_.empty()) return false;
    }
  }
  jobs_.push_back(&job);
  work_ready_.notify_one();
  return true;
}

void ComputePool::Serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_ready_.wait(lock, [&] { return !jobs_.empty() || closing_; });
    --idle_;
    if (jobs_.empty()) return;
    Job& job = *jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    try {
      job.work();
    } catch (...) {
      job.failure = std::current_exception();
    }
    // The job lives in the fiber's frame: nothing of it is touched once done.
    FiberLoop& loop = job.loop;
    FiberLoop::Fiber* fiber = job.fiber;
    job.done.store(true, std::memory_order_release);
    loop.ReadyFromAnyThread(fiber);
    lock.lock();
  }
}

}  // namespace platform
