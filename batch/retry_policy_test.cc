/*
 * Checks which failures are worth a retry, how long the wait before one is, and that the real
 * random source keeps to its range. The first two tests are tables of cases, each run under a
 * trace that names the failing row. For the back-off, a fake source replaces the draw, which makes
 * each delay exact, and it records the bound it was given, so the jitter range and the final delay
 * are checked separately.
 */
#include "batch/retry_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace batch {
namespace {

using platform::Error;
using platform::ErrorKind;
using std::chrono::milliseconds;

TEST(RetryPolicyTest, RetriesOnlyWhatMayPassNextTime) {
  const struct {
    ErrorKind kind;
    int status;
    bool transient;
  } cases[] = {
      {ErrorKind::kNoResponse, 0, true},  // refused, reset, name resolution, time-out
      {ErrorKind::kCutShort, 200, true},  // body ended early
      {ErrorKind::kRefused, 429, true},  {ErrorKind::kRefused, 500, true},
      {ErrorKind::kRefused, 502, true},  {ErrorKind::kRefused, 503, true},
      {ErrorKind::kRefused, 504, true},  {ErrorKind::kRefused, 599, true},
      {ErrorKind::kRefused, 501, false}, {ErrorKind::kRefused, 505, false},
      {ErrorKind::kRefused, 400, false}, {ErrorKind::kRefused, 401, false},
      {ErrorKind::kRefused, 404, false}, {ErrorKind::kRefused, 302, false},
      {ErrorKind::kRefused, 612, false}, {ErrorKind::kRefused, 614, false},
      {ErrorKind::kRefused, 631, false}, {ErrorKind::kRefused, 600, false},
      {ErrorKind::kOther, 0, false},    // too large, bad gzip, bad input
      {ErrorKind::kNotSent, 0, false},  // a stop cut its wait: trying again would not stop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.status));
    Error error{"text", c.status, c.kind};
    EXPECT_EQ(IsTransient(error), c.transient);
  }
}

// Always draws the same end of the range, or a value beyond it.
class FixedSource final : public RandomSource {
 public:
  enum Pick { kLowest, kHighest, kBeyond };
  explicit FixedSource(Pick pick) : pick_(pick) {}
  uint64_t UniformUpTo(uint64_t max) override {
    // Kept so that a test can read back the cap RetryDelay worked out, which the returned delay
    // alone may hide.
    last_max = max;
    // For a max of 1000 the value beyond is 10007, so a delay of 1000 shows that RetryDelay cut
    // the draw back to its cap.
    return pick_ == kLowest ? 0 : pick_ == kHighest ? max : max * 10 + 7;
  }
  uint64_t last_max = 0;

 private:
  Pick pick_;
};

TEST(RetryPolicyTest, BacksOffExponentiallyWithFullJitterAndHonoursShortRetryAfter) {
  const struct {
    int attempt;
    // In seconds; -1 stands for no Retry-After, since RetryDelay skips negative values.
    int retry_after;
    FixedSource::Pick pick;
    int64_t range_ms;  // the upper end of the jitter range
    // Expected result after the cap and the Retry-After floor. Attempt 7 gives 500 << 6 = 32000,
    // cut to 30000, which a floor of 5000 leaves alone; attempt 1000000 shifts by 16 at most, so
    // it ends at 30000 too.
    int64_t delay_ms;
  } cases[] = {
      {1, -1, FixedSource::kHighest, 500, 500},
      {1, -1, FixedSource::kLowest, 500, 0},
      {2, -1, FixedSource::kHighest, 1000, 1000},
      {3, -1, FixedSource::kHighest, 2000, 2000},
      {6, -1, FixedSource::kHighest, 16000, 16000},
      {7, -1, FixedSource::kHighest, 30000, 30000},
      {10, -1, FixedSource::kHighest, 30000, 30000},
      {1000000, -1, FixedSource::kHighest, 30000, 30000},
      {0, -1, FixedSource::kHighest, 500, 500},
      // A source that returns more than asked never stretches the wait.
      {2, -1, FixedSource::kBeyond, 1000, 1000},
      // Retry-After is a floor, up to 60 s; a longer one is ignored.
      {1, 0, FixedSource::kLowest, 500, 0},
      {1, 5, FixedSource::kLowest, 500, 5000},
      {1, 5, FixedSource::kHighest, 500, 5000},
      {7, 5, FixedSource::kHighest, 30000, 30000},
      {1, 60, FixedSource::kLowest, 500, 60000},
      {1, 61, FixedSource::kLowest, 500, 0},
      {1, 3600, FixedSource::kHighest, 500, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("attempt " + std::to_string(c.attempt) + " retry-after " +
                 std::to_string(c.retry_after) + " pick " + std::to_string(c.pick));
    FixedSource source(c.pick);
    Error error{"Service Unavailable", 503, ErrorKind::kRefused, c.retry_after};
    EXPECT_EQ(RetryDelay(c.attempt, error, source), milliseconds(c.delay_ms));
    // With kLowest the draw is 0 whatever the cap, so only this check would notice a wrong range
    // there.
    EXPECT_EQ(source.last_max, static_cast<uint64_t>(c.range_ms));
  }
}

TEST(RetryPolicyTest, SystemSourceStaysInItsRange) {
  SystemRandomSource source;
  bool saw_low = false, saw_high = false;
  // With four equally likely values, the chance that 2000 draws miss a given one is 0.75^2000, far
  // too small to make the test flaky.
  for (int i = 0; i < 2000; ++i) {
    const uint64_t v = source.UniformUpTo(3);
    ASSERT_LE(v, 3u);
    saw_low |= v == 0;
    saw_high |= v == 3;
  }
  EXPECT_TRUE(saw_low && saw_high);
  // Both ends are inclusive, so a max of 0 leaves a single possible value.
  EXPECT_EQ(source.UniformUpTo(0), 0u);
}

}  // namespace
}  // namespace batch
