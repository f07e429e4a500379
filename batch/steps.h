#pragma once

#include <chrono>
#include <span>

#include "batch/kind_of_work.h"

namespace batch {

// What a step of a kind of work says comes next: another step, a wait before
// the same step is tried again, or the end of the key's work. A step never
// calls another; the walk below takes the key from one to the next.
class Next {
 public:
  static Next Step(int step) { return Next(What::kStep, step, {}); }
  static Next Later(std::chrono::milliseconds wait) { return Next(What::kLater, 0, wait); }
  static Next Done() { return Next(What::kDone, 0, {}); }

 private:
  enum class What { kStep, kLater, kDone };
  Next(What what, int step, std::chrono::milliseconds wait)
      : what_(what), step_(step), wait_(wait) {}

  What what_;
  int step_;
  std::chrono::milliseconds wait_;

  template <class Worker>
  friend Progress WalkSteps(KeyRecord&, Worker&, std::span<Next (Worker::*const)(KeyRecord&)>);
};

// Takes `record` through `steps` (indexed by the record's step) from where it
// stands until a step ends the work or asks to wait. A new step begins with
// no retries.
template <class Worker>
Progress WalkSteps(KeyRecord& record, Worker& worker,
                   std::span<Next (Worker::*const)(KeyRecord&)> steps) {
  while (true) {
    const Next next = (worker.*steps[static_cast<size_t>(record.step)])(record);
    switch (next.what_) {
      case Next::What::kStep:
        record.step = next.step_;
        record.step_retries = 0;
        record.lost_answer = false;
        break;
      case Next::What::kLater:
        return {.done = false, .wait = next.wait_};
      case Next::What::kDone:
        return {};
    }
  }
}

}  // namespace batch
