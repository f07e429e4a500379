/*
 * Checks the pacer with times the tests make up, so nothing sleeps and the results are exact. One
 * test follows short request sequences slot by slot, one checks the bound on starts per second
 * over many pseudo-random arrivals, and one checks when the pace counts as limiting.
 */
#include "platform/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const Pacer::TimePoint kStart{};

// The cast drops fractions: at 3 per second the step is 333,333,334 ns, so the slots read as 333,
// 666 and 1000 ms.
milliseconds Ms(Pacer::TimePoint at) {
  return std::chrono::duration_cast<milliseconds>(at - kStart);
}

// In the burst case that returns after quiet, the tolerance is 200 ms. At 900 ms the next slot is
// lifted from 200 to 700 ms, so slots 700, 800 and 900 all start at once and the fourth request
// waits until 1000 ms.
TEST(PacerTest, EachRequestTakesTheNextSlot) {
  const struct {
    std::string name;
    int64_t per_second, burst;
    // When each request comes, and when it may start, from the first.
    std::vector<std::pair<milliseconds, milliseconds>> requests;
  } cases[] = {
      {"together, one step apart", 10, 0, {{0ms, 0ms}, {0ms, 100ms}, {0ms, 200ms}, {50ms, 300ms}}},
      {"slower than the pace: never held back",
       10,
       0,
       {{0ms, 0ms}, {150ms, 150ms}, {400ms, 400ms}}},
      {"a quiet spell leaves no credit", 10, 0, {{0ms, 0ms}, {5000ms, 5000ms}, {5000ms, 5100ms}}},
      {"late for a slot: the next counts from now",
       10,
       0,
       {{0ms, 0ms}, {130ms, 130ms}, {140ms, 230ms}}},
      {"a burst, then the pace",
       10,
       2,
       {{0ms, 0ms}, {0ms, 0ms}, {0ms, 0ms}, {0ms, 100ms}, {0ms, 200ms}}},
      {"the burst comes back after a quiet spell",
       10,
       2,
       {{0ms, 0ms},
        {0ms, 0ms},
        {0ms, 0ms},
        {0ms, 100ms},
        {900ms, 900ms},
        {900ms, 900ms},
        {900ms, 900ms},
        {900ms, 1000ms}}},
      {"a step rounded up: three never fit in a second",
       3,
       0,
       {{0ms, 0ms}, {0ms, 333ms}, {0ms, 666ms}, {0ms, 1000ms}}},
      {"one a second", 1, 0, {{0ms, 0ms}, {10ms, 1000ms}, {20ms, 2000ms}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pacer pacer(c.per_second, c.burst);
    for (size_t i = 0; i < c.requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i + 1));
      EXPECT_EQ(Ms(pacer.Reserve(kStart + c.requests[i].first)), c.requests[i].second);
    }
  }
}

TEST(PacerTest, NoSecondHoldsMoreThanThePaceAndTheBurst) {
  for (const int64_t per_second : {1, 7, 300, 1000}) {
    for (const int64_t burst : {0, 2}) {
      SCOPED_TRACE(std::to_string(per_second) + "/s, burst " + std::to_string(burst));
      Pacer pacer(per_second, burst);
      // Requests in clumps and spells of quiet, as workers bring them.
      std::vector<Pacer::TimePoint> starts;
      // A fixed seed gives the same arrivals on each run, so a failure can be repeated.
      uint64_t seed = 12345;
      Pacer::TimePoint now = kStart;
      for (int i = 0; i < 5000; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const uint64_t draw = seed >> 33;
        // About one draw in four moves the time on, by less than 3 s; the other requests arrive
        // together.
        if (draw % 4 == 0) now += std::chrono::microseconds(draw % 3'000'000);
        starts.push_back(pacer.Reserve(now));
        EXPECT_GE(starts.back(), now);
      }
      std::sort(starts.begin(), starts.end());
      size_t most = 0;
      // A sliding window over the sorted starts. It is half open: two starts exactly 1 s apart
      // fall in different windows.
      for (size_t first = 0, last = 0; last < starts.size(); ++last) {
        while (starts[last] - starts[first] >= 1s) ++first;
        most = std::max(most, last - first + 1);
      }
      EXPECT_LE(most, static_cast<size_t>(per_second + burst));
    }
  }
}

TEST(PacerTest, LimitingWhileItHeldARequestBackWithinASecond) {
  Pacer pacer(10, 1);
  EXPECT_FALSE(pacer.Limiting(kStart));
  EXPECT_EQ(pacer.Reserve(kStart), kStart);
  EXPECT_EQ(pacer.Reserve(kStart), kStart);
  EXPECT_FALSE(pacer.Limiting(kStart)) << "the burst held nothing back";
  // The burst of one let two requests start at 0, so this one waits for 100 ms. The hold is noted
  // at its arrival, 10 ms, and so lapses at 1010 ms, not 1100.
  EXPECT_EQ(Ms(pacer.Reserve(kStart + 10ms)), 100ms);
  EXPECT_TRUE(pacer.Limiting(kStart + 10ms));
  EXPECT_TRUE(pacer.Limiting(kStart + 1009ms));
  EXPECT_FALSE(pacer.Limiting(kStart + 1010ms));
}

}  // namespace
}  // namespace platform
