#pragma once

#include <memory>
#include <string>

#include "batch/stop_request.h"
#include "platform/fiber_loop.h"
#include "platform/http.h"
#include "platform/pacer.h"

namespace run {

// The pace of a run's requests: one pacer, made for the run, that every
// transport of the run goes through, whatever the worker, endpoint or try.
// Its ceiling is --rate, if any; a service that asks the run to slow down
// brings it lower for everyone.
class RunPace {
 public:
  // A few requests beyond the pace may start at once after a quiet spell.
  static constexpr int kBurst = 2;

  // `per_second` 0: no ceiling.
  explicit RunPace(int per_second);

  // A stage over `inner` that waits for each request's turn (in a fiber of
  // `loop`, giving the thread back meanwhile, when the request comes from
  // one); a wait ends, sending nothing, once `stop` (which must outlive the
  // stage) is asked for.
  std::unique_ptr<platform::Transport> Wrap(std::unique_ptr<platform::Transport> inner,
                                            const batch::StopRequest& stop,
                                            platform::FiberLoop* loop = nullptr) const;

  // For the progress line: "slowed to N requests/s by the service" while a
  // slow-down holds the pace below the ceiling; "paced at N requests/s"
  // while the ceiling is what limits the run (it held a request back within
  // the last second); empty otherwise.
  std::string Note() const;
  // For the summary: "slowed to N requests/s by the service", N the lowest
  // pace the service brought the run to; empty when it never asked.
  std::string SummaryNote() const;

 private:
  std::unique_ptr<platform::Pacer> pacer_;
};

}  // namespace run
