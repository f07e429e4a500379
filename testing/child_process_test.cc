// Children started as the end-to-end tests start the programs: what they
// are given, what they are not, and a start that cannot happen.
#include "testing/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ChildLaunch;
using testing_support::kNullStream;
using testing_support::RunProgram;
using testing_support::StartChild;
using testing_support::WaitChild;

// Everything a shell script can see of how it was started.
TEST(ChildProcess, GivesTheArgumentsEnvironmentFolderAndStreamsAsked) {
  const testing_support::TempDir dir("child-process");
  setenv("UNHOST_CHILD_KEPT", "from the parent", 1);
  setenv("UNHOST_CHILD_REPLACED", "old", 1);
  const auto run =
      RunProgram("/bin/sh",
                 {"-c",
                  "printf '%s|' \"$0\" \"$1\" \"$UNHOST_CHILD_KEPT\" \"$UNHOST_CHILD_REPLACED\" "
                  "\"$UNHOST_CHILD_NEW\"; pwd; env | grep -c '^UNHOST_CHILD_REPLACED='; cat; "
                  "echo to-err >&2; exit 3",
                  "zero", "a b"},
                 {{"UNHOST_CHILD_REPLACED", "first"},
                  {"UNHOST_CHILD_NEW", "x=y"},
                  {"UNHOST_CHILD_REPLACED", "last"}},
                 dir.path());
  unsetenv("UNHOST_CHILD_KEPT");
  unsetenv("UNHOST_CHILD_REPLACED");
  EXPECT_EQ(run.out, "zero|a b|from the parent|last|x=y|" + dir.path() + "\n1\n")
      << "the name given twice is set once, to its last value; no standard input";
  EXPECT_EQ(run.err, "to-err\n");
  EXPECT_EQ(run.exit_code, 3);
}

// A descriptor the parent opened without close-on-exec, as a library's
// socket or another test's pipe, stays out of the child: the pipe's reader
// sees its end while the child still runs.
TEST(ChildProcess, HoldsNoDescriptorButItsStreams) {
  int leaky[2];
  ASSERT_EQ(pipe(leaky), 0);
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  auto started = StartChild({"/bin/sh", {"-c", "read line"}, {}, "", {hold[0], kNullStream, 2}});
  ASSERT_TRUE(started) << started.error().text;
  close(hold[0]);
  close(leaky[1]);
  pollfd ready{leaky[0], POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 60'000), 1) << "the child holds the pipe's write end";
  char byte = 0;
  EXPECT_EQ(read(leaky[0], &byte, 1), 0);
  close(leaky[0]);
  ASSERT_EQ(write(hold[1], "\n", 1), 1);
  close(hold[1]);
  EXPECT_EQ(WaitChild(*started), 0);
}

TEST(ChildProcess, SaysWhyItCouldNotStart) {
  const testing_support::TempDir dir("child-process");
  const struct {
    const char* name;
    ChildLaunch launch;
    std::string error;
  } cases[] = {
      {"no program",
       {dir.Path("none"), {}, {}, "", {0, 1, 2}},
       "start " + dir.Path("none") + ": no such file or directory"},
      {"not a program",
       {dir.Write("text", "x"), {}, {}, "", {0, 1, 2}},
       "start " + dir.Path("text") + ": permission denied"},
      {"no folder",
       {"/bin/true", {}, {}, dir.Path("gone"), {0, 1, 2}},
       "chdir " + dir.Path("gone") + ": no such file or directory"},
      {"closed stream",
       {"/bin/true", {}, {}, "", {0, 1, 1 << 20}},
       "stream 2 of /bin/true: bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = StartChild(c.launch);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, c.error);
  }
  const auto run = RunProgram(dir.Path("none"), {});
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(run.err, "start " + dir.Path("none") + ": no such file or directory");
}

// The fault this guards against: a child that took a lock of the C library
// after the fork waits forever when another thread held it at the fork. Here
// a thread holds the environment's lock most of the time, and every child is
// given an environment.
// Whether the child ends with 0 within a minute; it is killed otherwise, so
// that a child stuck before its exec fails the test instead of hanging it.
bool EndsWell(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{fd, POLLIN, 0};
  const bool in_time = fd >= 0 && poll(&ended, 1, 60'000) == 1;
  if (fd >= 0) close(fd);
  if (!in_time) kill(pid, SIGKILL);
  return WaitChild(pid) == 0 && in_time;
}

TEST(ChildProcess, StartsWhileAnotherThreadHoldsTheEnvironmentLock) {
  std::atomic<bool> done{false};
  std::thread busy([&] {
    while (!done.load()) unsetenv("UNHOST_CHILD_NEVER_SET");
  });
  int failures = 0;
  for (int i = 0; i < 100; ++i) {
    auto started =
        StartChild({"/bin/true", {}, {{"UNHOST_CHILD", std::to_string(i)}}, "/", {0, 1, 2}});
    if (!started || !EndsWell(*started)) ++failures;
  }
  done = true;
  busy.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
