/*
 * Holds a run's requests to one shared pace and words the state of that pace for the user. Wrap
 * puts a paced stage over a transport, handing it the pacer made in the constructor and a clock
 * whose waits end on a stop. Note and SummaryNote read the same pacer, so they reflect what the
 * wrapped transports met.
 */
#include "run/run_pace.h"

#include <chrono>

#include "platform/paced_transport.h"

namespace run {

namespace {

// The steady clock, with waits that a stop cuts short.
class StopClock final : public platform::PaceClock {
 public:
  StopClock(const batch::StopRequest& stop, platform::FiberLoop* loop) : stop_(stop), loop_(loop) {}
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(TimePoint when) const override {
    // Without a loop, or outside its fibers, the calling thread itself sleeps.
    if (loop_ == nullptr || loop_->current() == nullptr) return stop_.SleepUntil(when);
    // In a fiber the fiber sleeps, and its thread runs the others meanwhile.
    return stop_.SleepUntil(when, [this](TimePoint until) { loop_->SleepUntil(until); });
  }

 private:
  const batch::StopRequest& stop_;
  platform::FiberLoop* loop_;
};

}  // namespace

RunPace::RunPace(int per_second) : pacer_(std::make_unique<platform::Pacer>(per_second, kBurst)) {}

std::unique_ptr<platform::Transport> RunPace::Wrap(std::unique_ptr<platform::Transport> inner,
                                                   const batch::StopRequest& stop,
                                                   platform::FiberLoop* loop) const {
  return std::make_unique<platform::PacedTransport>(
      *pacer_, std::make_unique<StopClock>(stop, loop), std::move(inner));
}

namespace {

std::string SlowedTo(int64_t per_second) {
  return "slowed to " + std::to_string(per_second) + " requests/s by the service";
}

}  // namespace

std::string RunPace::Note() const {
  const int64_t now = pacer_->per_second();
  // With a ceiling of 100 and a slow-down to 20, a pace back at 60 still reads as slowed; at 100
  // it no longer does. Without a ceiling the note stays once a slow-down happened.
  if (pacer_->slowest() > 0 && (pacer_->ceiling() == 0 || now < pacer_->ceiling())) {
    return SlowedTo(now);
  }
  if (pacer_->ceiling() == 0 || !pacer_->Limiting(std::chrono::steady_clock::now())) return {};
  return "paced at " + std::to_string(now) + " requests/s";
}

std::string RunPace::SummaryNote() const {
  return pacer_->slowest() > 0 ? SlowedTo(pacer_->slowest()) : std::string();
}

}  // namespace run
