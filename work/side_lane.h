#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "command/config.h"
#include "platform/fiber_loop.h"
#include "platform/http.h"
#include "work/client.h"

namespace work {

// A thread beside a worker's own that runs one exchange at a time for it, so
// that one key's exchanges can go out at once: started with the worker and
// kept for the run, since a thread made for every key would cost more than the
// exchange it overlaps on a near peer. The exchange brings its own transport,
// which only it uses while it runs.
//
// A worker that runs in a fiber of a loop has the loop instead: each exchange
// is a fiber of its own there, and the worker's fiber gives the thread back
// while it waits.
class SideLane {
 public:
  // `loop` (when not null) must outlive the lane.
  explicit SideLane(platform::FiberLoop* loop = nullptr);
  // Waits for the exchange in flight, if any, then ends the thread.
  ~SideLane();
  SideLane(const SideLane&) = delete;
  SideLane& operator=(const SideLane&) = delete;

  // Runs `exchange` on the lane's thread (on the caller's, before returning,
  // when the lane got none). The lane must be idle: every Start is followed
  // by Wait before the next.
  void Start(std::function<void()> exchange);
  // Waits until the exchange last started is over; what it wrote may then be
  // read.
  void Wait();

 private:
  void Serve();

  platform::FiberLoop* const loop_;
  // With a loop: whether the exchange is over, and the fiber waiting for it.
  bool over_ = true;
  platform::FiberLoop::Fiber* waiter_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> exchange_;  // handed over, not yet taken by the thread
  bool busy_ = false;               // from Start until the exchange is over
  bool closing_ = false;
  std::thread thread_;  // started once the members above are made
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
