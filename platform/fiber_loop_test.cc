/*
 * Drives the fiber loop and its stacks through loopback servers, short sleeps and real threads.
 * The loop tests with fibers spawn lambdas and then drain the loop with RunToEnd, so captured
 * locals must outlive that call. The fibers share the test's own thread and fill vectors without a
 * lock, while the gathering server's handler and the stack test's threads overlap and need their
 * mutexes.
 */
#include "platform/fiber_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl_transport.h"
#include "testing/loopback_server.h"

namespace platform {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;
using namespace std::chrono_literals;

// The one second bounds a single wait, not the whole run: the loop goes on until every fiber has
// ended, so a fiber left suspended would keep this from returning.
void RunToEnd(FiberLoop& loop) {
  while (loop.live() > 0) loop.RunOnce(FiberLoop::Clock::now() + 1s);
}

// The server answers none of `count` requests until all of them have
// arrived (or a minute passed): a loop that sent them one after another
// would hold the first in vain.
class GatheringServer {
 public:
  explicit GatheringServer(int count)
      : count_(count), server_([this](const RecordedRequest& r) { return Answer(r); }) {}
  std::string origin() const { return server_.origin(); }
  bool all_arrived_together() const {
    std::lock_guard lock(mutex_);
    return all_together_;
  }
  int connections() const { return server_.connections(); }

 private:
  Reply Answer(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    gathered_.notify_all();
    // Waiting releases the mutex, which lets the other handlers count themselves in. One timeout
    // stays on record: if 39 of 40 came in time, the late fortieth meets the count but still finds
    // all_together_ false.
    const bool together =
        gathered_.wait_for(lock, 60s, [&] { return arrived_ >= count_; }) && all_together_;
    all_together_ = together;
    return MakeReply(200, "OK", {}, request.target);
  }

  const int count_;
  mutable std::mutex mutex_;
  std::condition_variable gathered_;
  int arrived_ = 0;
  bool all_together_ = true;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  LoopbackServer server_;
};

TEST(FiberLoopTest, ExchangesOfManyFibersAreOnTheWireAtOnceFromOneThread) {
  constexpr int kFibers = 40;
  GatheringServer server(kFibers);
  FiberLoop loop(kFibers, kFibers);
  std::vector<std::unique_ptr<CurlTransport>> transports;
  std::vector<std::string> bodies(kFibers);
  for (int i = 0; i < kFibers; ++i) {
    transports.push_back(
        std::make_unique<CurlTransport>(ProxySettings{}, TransportLimits{}, &loop));
    // The index is captured by value because the body first runs in RunToEnd, when this loop's
    // variable is gone.
    ASSERT_TRUE(loop.Spawn([&, i] {
      Request request;
      request.url = ParseUrl(server.origin() + "/" + std::to_string(i)).value();
      auto response = transports[i]->RoundTrip(request);
      bodies[i] = response ? response->body : response.error().text;
    }));
  }
  RunToEnd(loop);
  EXPECT_TRUE(server.all_arrived_together());
  for (int i = 0; i < kFibers; ++i) EXPECT_EQ(bodies[i], "/" + std::to_string(i));
  // A connection whose reply is held back cannot serve another request, so 40 gathered exchanges
  // need 40 connections.
  EXPECT_EQ(server.connections(), kFibers);
}

TEST(FiberLoopTest, ConnectionsAreKeptForTheNextExchangesOfTheLoop) {
  LoopbackServer server(
      [](const RecordedRequest& r) { return MakeReply(200, "OK", {}, r.target); });
  FiberLoop loop(4, 4);
  CurlTransport transport(ProxySettings{}, TransportLimits{}, &loop);
  std::vector<std::string> bodies;
  ASSERT_TRUE(loop.Spawn([&] {
    for (int i = 0; i < 3; ++i) {
      Request request;
      request.url = ParseUrl(server.origin() + "/" + std::to_string(i)).value();
      auto response = transport.RoundTrip(request);
      bodies.push_back(response ? response->body : response.error().text);
    }
  }));
  RunToEnd(loop);
  EXPECT_EQ(bodies, (std::vector<std::string>{"/0", "/1", "/2"}));
  // The exchanges follow one another in one fiber, so each can take the connection the last one
  // left idle; without reuse the count would be 3.
  EXPECT_EQ(server.connections(), 1);
}

// Outside a fiber (a run's own exchanges) the transport sends as it does
// with no loop at all.
TEST(FiberLoopTest, AnExchangeOutsideTheFibersHoldsTheThread) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK", {}, "body"); });
  FiberLoop loop(1, 1);
  CurlTransport transport(ProxySettings{}, TransportLimits{}, &loop);
  Request request;
  request.url = ParseUrl(server.origin() + "/").value();
  // No fiber runs and nothing calls RunOnce here, so the exchange has to finish within this call.
  auto response = transport.RoundTrip(request);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->body, "body");
}

TEST(FiberLoopTest, FibersTakeTurnsAsTheyWaitAndAreMadeReady) {
  FiberLoop loop(3, 1);
  std::vector<std::string> steps;
  FiberLoop::Fiber* waiter = nullptr;
  ASSERT_TRUE(loop.Spawn([&] {
    steps.push_back("a1");
    // Fibers start in the order they were spawned, so this is set before the second fiber passes
    // it to Ready.
    waiter = loop.current();
    loop.Suspend();
    steps.push_back("a2");
  }));
  ASSERT_TRUE(loop.Spawn([&] {
    steps.push_back("b1");
    loop.SleepUntil(FiberLoop::Clock::now() + 5ms);
    steps.push_back("b2");
    // Ready only queues the first fiber; this one keeps the thread until it ends, and "a2" comes
    // after "b2".
    loop.Ready(waiter);
  }));
  EXPECT_EQ(loop.current(), nullptr);
  RunToEnd(loop);
  EXPECT_EQ(steps, (std::vector<std::string>{"a1", "b1", "b2", "a2"}));
  EXPECT_EQ(loop.current(), nullptr);
}

TEST(FiberStacksTest, HandsOutEachStackOnceFromManyThreads) {
  constexpr size_t kCount = 64;
  FiberStacks stacks(kCount, kCount / 2);  // half marked as they are taken
  std::mutex mutex;
  std::set<char*> taken;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Take gives null once the 64 are gone, which ends each thread's loop. Indexes 32 to 63 get
      // their guard page inside this call, possibly on several threads at once.
      while (char* stack = stacks.Take()) {
        // The whole stack is there to be written.
        stack[0] = 1;
        stack[FiberStacks::size() - 1] = 1;
        std::lock_guard lock(mutex);
        taken.insert(stack);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A stack handed out twice in place of another would leave the set short of 64.
  EXPECT_EQ(taken.size(), kCount);
  for (auto it = taken.begin(); std::next(it) != taken.end(); ++it) {
    // The set is ordered by address, so these are neighbours. With 4096-byte pages and 1 MiB
    // stacks they lie 1052672 bytes apart; a gap of exactly 1048576 would mean that they touch.
    EXPECT_GT(*std::next(it) - *it, static_cast<ptrdiff_t>(FiberStacks::size()))
        << "no guard page between two stacks";
  }
}

TEST(FiberLoopTest, StacksOfEndedFibersCarryNewOnesAndTheLimitHolds) {
  FiberLoop loop(2, 1);
  int ran = 0;
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(loop.Spawn([&] { ++ran; }));
    ASSERT_TRUE(loop.Spawn([&] { ++ran; }));
    // Neither of the first two has run yet, so both stacks are in use. From the second round on,
    // those two come from ended fibers.
    EXPECT_FALSE(loop.Spawn([&] { ++ran; })) << "a third fiber alive at once";
    RunToEnd(loop);
  }
  // Five rounds of two; a refused body that ran anyway would make it 15.
  EXPECT_EQ(ran, 10);
}

}  // namespace
}  // namespace platform
