/*
 * Start hands the exchange to a fiber or runs it in place; Wait joins it through one event and
 * rethrows its failure.
 */
#include "work/side_lane.h"

#include <utility>

namespace work {

SideLane::SideLane(platform::FiberLoop* loop) : loop_(loop) {
  if (loop_ != nullptr) over_.emplace(*loop_, true);
}

SideLane::~SideLane() {
  if (over_) over_->Wait();
}

void SideLane::Start(std::function<void()> exchange) {
  if (loop_ == nullptr || loop_->current() == nullptr) return exchange();
  over_->Reset();
  // The handler only keeps what was thrown: nothing waits inside one.
  const bool spawned = loop_->Spawn([this, exchange] {
    try {
      exchange();
    } catch (...) {
      failure_ = std::current_exception();
    }
    over_->Set();
  });
  if (spawned) return;
  // Set before the exchange runs, since a throw from it leaves Start and the destructor would
  // otherwise wait for ever.
  over_->Set();
  exchange();
}

void SideLane::Wait() {
  if (over_) over_->Wait();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace work
