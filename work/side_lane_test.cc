#include "work/side_lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace work {
namespace {

using namespace std::chrono_literals;

// A flag one thread raises and another waits for, a minute at most.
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

TEST(SideLaneTest, RunsTheExchangeWhileTheCallerGoesOn) {
  SideLane lane;
  Flag caller_went_on;
  bool saw_caller = false;
  std::thread::id ran_on;
  lane.Start([&] {
    ran_on = std::this_thread::get_id();
    // Run on the caller's thread, this would wait for the caller in vain.
    saw_caller = caller_went_on.WaitRaised();
  });
  caller_went_on.Raise();
  lane.Wait();
  EXPECT_TRUE(saw_caller);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(SideLaneTest, TakesOneExchangeAfterAnotherOnTheSameThread) {
  SideLane lane;
  int count = 0;
  std::thread::id first;
  for (int i = 0; i < 100; ++i) {
    std::thread::id ran_on;
    lane.Start([&] {
      ++count;
      ran_on = std::this_thread::get_id();
    });
    lane.Wait();
    ASSERT_EQ(count, i + 1) << "what the exchange wrote is there after Wait";
    if (i == 0) first = ran_on;
    EXPECT_EQ(ran_on, first) << "no thread made per exchange";
  }
}

TEST(SideLaneTest, EndsOnlyOnceTheExchangeInFlightIsOver) {
  Flag release;
  bool finished = false;
  {
    SideLane lane;
    lane.Start([&] {
      ASSERT_TRUE(release.WaitRaised());
      finished = true;
    });
    release.Raise();
  }
  EXPECT_TRUE(finished);
  // A lane that never ran anything ends as well.
  std::make_unique<SideLane>().reset();
}

}  // namespace
}  // namespace work
