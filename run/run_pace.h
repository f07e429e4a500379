#pragma once

#include <memory>
#include <string>

#include "batch/stop_request.h"
#include "platform/fiber_loop.h"
#include "platform/http.h"
#include "platform/pacer.h"

namespace run {

// The pace of a run's requests (--rate): one pacer, made for the run, that
// every transport of the run goes through, whatever the worker, endpoint or
// try. Without --rate there is none and transports go their own way.
class RunPace {
 public:
  // A few requests beyond the pace may start at once after a quiet spell.
  static constexpr int kBurst = 2;

  // `per_second` 0: no pace.
  explicit RunPace(int per_second);

  // `inner` as it is without a pace, else a stage over it that waits for each
  // request's turn (in a fiber of `loop`, giving the thread back meanwhile,
  // when the request comes from one); a wait ends, sending nothing, once
  // `stop` (which must outlive the stage) is asked for.
  std::unique_ptr<platform::Transport> Wrap(std::unique_ptr<platform::Transport> inner,
                                            const batch::StopRequest& stop,
                                            platform::FiberLoop* loop = nullptr) const;

  // For the progress line while the pace is what limits the run (it held a
  // request back within the last second): "paced at N requests/s"; empty
  // otherwise.
  std::string Note() const;

  bool on() const { return pacer_ != nullptr; }

 private:
  std::unique_ptr<platform::Pacer> pacer_;
};

}  // namespace run
