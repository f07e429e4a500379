#include "platform/open_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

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

// The size of the process's table of open files, as the kernel tells it.
uint64_t TableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("FDSize:")) return std::stoull(line.substr(7));
  }
  ADD_FAILURE() << "no FDSize in /proc/self/status";
  return 0;
}

int OpenCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

TEST(OpenFileLimitTest, ReservingGrowsTheTableAndLeavesNothingOpen) {
  if (RaiseOpenFileLimit(5000) < 5000) GTEST_SKIP() << "hard limit too low to try";
  if (TableSize() >= 3000) GTEST_SKIP() << "grown before the test began";
  const int open_before = OpenCount();
  ReserveOpenFiles(3000);
  EXPECT_GE(TableSize(), 3000u);
  EXPECT_EQ(OpenCount(), open_before);
  // Never beyond the soft limit, which no descriptor may reach.
  ReserveOpenFiles(UINT64_MAX);
  EXPECT_GE(TableSize(), 5000u);
  EXPECT_EQ(OpenCount(), open_before);
}

}  // namespace
}  // namespace platform
