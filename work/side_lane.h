#pragma once

#include <exception>
#include <functional>
#include <optional>

#include "command/config.h"
#include "platform/fiber_event.h"
#include "platform/fiber_loop.h"
#include "platform/http.h"
#include "work/client.h"

namespace work {

// Where one exchange at a time goes beside a worker's own, so that one key's
// exchanges can go out at once: each is a fiber of its own on the worker's
// loop, and the worker's fiber gives the thread back while it waits for it.
// The exchange brings its own transport, which only it uses while it runs.
// Outside a fiber (or with no loop, or no stack for another fiber) the
// exchange runs in place, at Start.
class SideLane {
 public:
  // `loop` (when not null) must outlive the lane.
  explicit SideLane(platform::FiberLoop* loop = nullptr);
  // Waits for the exchange in flight, if any: it writes where its starter
  // said. Never while an exception unwinds past it with one in flight.
  ~SideLane();
  SideLane(const SideLane&) = delete;
  SideLane& operator=(const SideLane&) = delete;

  // Starts `exchange`. The lane must be idle: every Start is followed by
  // Wait before the next.
  void Start(std::function<void()> exchange);
  // Waits until the exchange last started is over; what it wrote may then be
  // read. What it threw is thrown here.
  void Wait();

 private:
  platform::FiberLoop* const loop_;
  std::optional<platform::FiberEvent> over_;  // with a loop
  std::exception_ptr failure_;
};

// Where one of a key's exchanges goes beside the worker's own: a lane, and a
// client over a transport that only this lane uses.
struct SideExchange {
  SideExchange(const command::Config& config, platform::Transport& transport,
               platform::FiberLoop* loop)
      : client(Client::New(config, transport)), lane(loop) {}
  Client client;
  SideLane lane;  // after the client, so that it ends first
};

}  // namespace work
