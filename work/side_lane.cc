#include "work/side_lane.h"

#include <system_error>
#include <utility>

namespace work {

SideLane::SideLane(platform::FiberLoop* loop) : loop_(loop) {
  if (loop_ != nullptr) return;
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error&) {
    // The system gives no more threads: the exchanges run one after another
    // on the worker's own, as without --overlap.
  }
}

SideLane::~SideLane() {
  if (loop_ != nullptr) {
    Wait();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SideLane::Start(std::function<void()> exchange) {
  if (loop_ != nullptr) {
    over_ = false;
    // Outside a fiber, or with no memory for another, the exchange runs in place.
    if (loop_->current() == nullptr || !loop_->Spawn([this, exchange] {
          exchange();
          over_ = true;
          if (waiter_ != nullptr) loop_->Ready(waiter_);
        })) {
      exchange();
      over_ = true;
    }
    return;
  }
  if (!thread_.joinable()) return exchange();
  {
    std::lock_guard lock(mutex_);
    exchange_ = std::move(exchange);
    busy_ = true;
  }
  changed_.notify_all();
}

void SideLane::Wait() {
  if (loop_ != nullptr) {
    // Only a fiber starts an exchange that runs beside it.
    while (!over_ && loop_->current() != nullptr) {
      waiter_ = loop_->current();
      loop_->Suspend();
    }
    waiter_ = nullptr;
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
}

void SideLane::Serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return exchange_ != nullptr || closing_; });
    // An exchange handed over before the end is still run: its caller waits for it.
    if (exchange_ == nullptr) return;
    std::function<void()> exchange = std::exchange(exchange_, nullptr);
    lock.unlock();
    exchange();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace work
