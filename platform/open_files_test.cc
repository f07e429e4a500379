#include "platform/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace platform {
namespace {

uint64_t SoftLimit() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit.rlim_cur;
}

// Each case starts from a soft limit of 64 under the process's hard limit.
TEST(OpenFileLimitTest, RaisesTowardsWhatIsWantedWithinTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 256) {
    GTEST_SKIP() << "hard limit too low to try";
  }
  const uint64_t hard = original.rlim_max == RLIM_INFINITY ? UINT64_MAX : original.rlim_max;
  const struct {
    uint64_t wanted, soft_after;
  } cases[] = {{32, 64}, {64, 64}, {200, 200}, {UINT64_MAX, hard}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    rlimit low = original;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(RaiseOpenFileLimit(c.wanted), c.soft_after);
    EXPECT_EQ(SoftLimit(), c.soft_after);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace platform
