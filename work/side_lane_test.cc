/*
 * Drives lanes on a fiber loop and checks the order of steps, the passing on of an exception, the
 * wait when a lane ends, and the run in place. The first three tests make the lane inside a
 * spawned fiber, because Start uses another fiber only when called from one. RunToEnd then turns
 * the loop until no fiber is live, and the locals the fibers wrote are compared after it.
 */
#include "work/side_lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace work {
namespace {

using namespace std::chrono_literals;
using platform::FiberEvent;
using platform::FiberLoop;

// Runs the fibers until they end; a fiber that waits in vain fails the test.
void RunToEnd(FiberLoop& loop) {
  // A stuck fiber shows as a failed check after at most 1000 turns, not as an endless loop.
  for (int turn = 0; loop.live() > 0 && turn < 1000; ++turn) {
    loop.RunOnce(FiberLoop::Clock::now() + 1s);
  }
  ASSERT_EQ(loop.live(), 0u) << "a fiber waits for what never comes";
}

TEST(SideLaneTest, RunsTheExchangeWhileTheCallerGoesOn) {
  FiberLoop loop(4, 1);
  FiberEvent started(loop);
  FiberEvent caller_went_on(loop);
  std::vector<std::string> steps;
  ASSERT_TRUE(loop.Spawn([&] {
    SideLane lane(&loop);
    for (int i = 0; i < 3; ++i) {
      // Left set from the round before, either event would let its waiter through at once, and the
      // order would no longer be forced.
      started.Reset();
      caller_went_on.Reset();
      lane.Start([&] {
        steps.push_back("exchange starts");
        started.Set();
        // Run in place, this would wait for the caller in vain.
        caller_went_on.Wait();
        steps.push_back("exchange ends");
      });
      started.Wait();
      steps.push_back("caller goes on");
      caller_went_on.Set();
      lane.Wait();
      steps.push_back("caller has the answer");
    }
  }));
  RunToEnd(loop);
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    expected.insert(expected.end(), {"exchange starts", "caller goes on", "exchange ends",
                                     "caller has the answer"});
  }
  EXPECT_EQ(steps, expected);
}

TEST(SideLaneTest, WhatTheExchangeThrewComesOutOfWaitAndTheLaneGoesOn) {
  FiberLoop loop(4, 1);
  std::string caught;
  int later = 0;
  ASSERT_TRUE(loop.Spawn([&] {
    SideLane lane(&loop);
    lane.Start([] { throw std::runtime_error("no answer"); });
    try {
      lane.Wait();
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    // The failure was handed over once, so this second Wait must return without throwing it again.
    lane.Start([&] { ++later; });
    lane.Wait();
  }));
  RunToEnd(loop);
  EXPECT_EQ(caught, "no answer");
  EXPECT_EQ(later, 1);
}

TEST(SideLaneTest, EndsOnlyOnceTheExchangeInFlightIsOver) {
  FiberLoop loop(4, 1);
  FiberEvent release(loop);
  std::vector<std::string> steps;
  ASSERT_TRUE(loop.Spawn([&] {
    {
      SideLane lane(&loop);
      lane.Start([&] {
        release.Wait();
        steps.push_back("exchange over");
      });
    }
    steps.push_back("lane ended");
  }));
  // Another fiber has to release the exchange, since the first is held in the lane's destructor.
  ASSERT_TRUE(loop.Spawn([&] { release.Set(); }));
  RunToEnd(loop);
  EXPECT_EQ(steps, (std::vector<std::string>{"exchange over", "lane ended"}));
}

TEST(SideLaneTest, OutsideAFiberTheExchangeRunsInPlace) {
  FiberLoop loop(1, 1);
  for (FiberLoop* lane_loop : {&loop, static_cast<FiberLoop*>(nullptr)}) {
    SideLane lane(lane_loop);
    bool ran = false;
    lane.Start([&] { ran = true; });
    // Checked before Wait, so that only a run inside Start can pass.
    EXPECT_TRUE(ran);
    lane.Wait();
  }
}

}  // namespace
}  // namespace work
