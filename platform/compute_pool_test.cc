#include "platform/compute_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/curl_transport.h"
#include "testing/loopback_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;

void RunToEnd(FiberLoop& loop) {
  while (loop.live() > 0) loop.RunOnce(FiberLoop::Clock::now() + 1s);
}

// Raised on one thread, waited for on another (a minute at most).
class Flag {
 public:
  void Raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool WaitRaised() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

TEST(ComputePoolTest, AFibersLongWorkLeavesItsThreadToTheExchangesBesideIt) {
  // The computation ends only once its sibling's exchange, under a limit of
  // a second, is answered: done on the loop's thread, it would hold that
  // exchange past its limit.
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK", {}, "answer"); });
  ComputePool pool(2);
  FiberLoop loop(2, 2);
  TransportLimits limits;
  limits.overall = 1s;
  CurlTransport transport(ProxySettings{}, limits, &loop);
  Flag answered;
  bool computed = false;
  std::thread::id computed_on;
  std::string answer;
  ASSERT_TRUE(loop.Spawn([&] {
    ComputePool::Run(&pool, &loop, [&] {
      computed_on = std::this_thread::get_id();
      computed = answered.WaitRaised();
    });
  }));
  ASSERT_TRUE(loop.Spawn([&] {
    Request request;
    request.url = ParseUrl(server.origin() + "/").value();
    auto response = transport.RoundTrip(request);
    answer = response ? response->body : response.error().text;
    answered.Raise();
  }));
  RunToEnd(loop);
  EXPECT_EQ(answer, "answer");
  EXPECT_TRUE(computed);
  EXPECT_NE(computed_on, std::this_thread::get_id());
}

TEST(ComputePoolTest, WhatTheWorkThrewIsThrownInTheFiber) {
  ComputePool pool(1);
  FiberLoop loop(2, 1);
  std::string caught;
  ASSERT_TRUE(loop.Spawn([&] {
    try {
      ComputePool::Run(&pool, &loop, [] { throw std::runtime_error("bad input"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  }));
  ASSERT_TRUE(loop.Spawn([] {}));
  RunToEnd(loop);
  EXPECT_EQ(caught, "bad input");
}

TEST(ComputePoolTest, WorkRunsInPlaceWhereNoOtherFiberCouldWaitForTheThread) {
  ComputePool pool(1);
  FiberLoop loop(1, 1);
  std::thread::id ran_on;
  const auto work = [&] { ran_on = std::this_thread::get_id(); };
  // Outside any fiber, without a pool, and in a fiber alone on its loop.
  ComputePool::Run(&pool, &loop, work);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  ran_on = {};
  ASSERT_TRUE(loop.Spawn([&] {
    ComputePool::Run(nullptr, &loop, work);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    ran_on = {};
    ComputePool::Run(&pool, &loop, work);
  }));
  RunToEnd(loop);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform
