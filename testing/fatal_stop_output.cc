#include "testing/fatal_stop_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {
namespace {

// Named after the test process, which is the child's parent, so that runs of
// the suite side by side never share the file.
std::string OutputPath(pid_t test_process) {
  return ::testing::TempDir() + "unhost-fatal-stop-" + std::to_string(test_process) + ".txt";
}

}  // namespace

std::string FatalStopOutput(const std::function<void()>& stop) {
  // The child is a fresh run of the test binary, so threads that other tests
  // left (servers, curl) cannot hold a lock it needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (std::freopen(OutputPath(::getppid()).c_str(), "w", stdout) == nullptr) std::_Exit(99);
        stop();
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "^$");
  const std::string path = OutputPath(::getpid());
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  return text.str();
}

}  // namespace testing_support
