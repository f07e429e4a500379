#include "run/run_pace.h"

#include <chrono>

#include "platform/paced_transport.h"

namespace run {

namespace {

// The steady clock, with waits that a stop cuts short.
class StopClock final : public platform::PaceClock {
 public:
  explicit StopClock(const batch::StopRequest& stop) : stop_(stop) {}
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(TimePoint when) const override { return stop_.SleepUntil(when); }

 private:
  const batch::StopRequest& stop_;
};

}  // namespace

RunPace::RunPace(int per_second) {
  if (per_second > 0) pacer_ = std::make_unique<platform::Pacer>(per_second, kBurst);
}

std::unique_ptr<platform::Transport> RunPace::Wrap(std::unique_ptr<platform::Transport> inner,
                                                   const batch::StopRequest& stop) const {
  if (!pacer_) return inner;
  return std::make_unique<platform::PacedTransport>(*pacer_, std::make_unique<StopClock>(stop),
                                                    std::move(inner));
}

std::string RunPace::Note() const {
  if (!pacer_ || !pacer_->Limiting(std::chrono::steady_clock::now())) return {};
  return "paced at " + std::to_string(pacer_->per_second()) + " requests/s";
}

}  // namespace run
