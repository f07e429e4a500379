#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace testing_support {

// Stands for /dev/null among a child's standard streams.
inline constexpr int kNullStream = -1;

// What a child process is started with.
struct ChildLaunch {
  std::string program;            // a path: no search of PATH
  std::vector<std::string> args;  // after the program's name, which is put first
  // Set on top of this process's environment (a name given twice: the last).
  std::vector<std::pair<std::string, std::string>> env;
  std::string working_directory;  // empty: this process's
  // The child's standard input, output and error: descriptors of this
  // process (the same one may serve several) or kNullStream. This process
  // keeps its own; the child holds no other descriptor of it but those it
  // was started with open, so no pipe of a test stays open in another's child.
  std::array<int, 3> streams = {0, 1, 2};
};

// Starts the child and answers its process id, for the caller to wait for.
// Test processes run servers on threads, so between fork and exec the child
// only calls dup2, fcntl, close_range, chdir, sigemptyset, sigprocmask,
// execve, write and _exit: a lock or an allocation there could wait forever
// for a thread the child does not have. Everything it needs is built before
// the fork. A program that cannot be started (missing, not executable, a
// working directory that is not there) is an error here, not an exit status.
[[nodiscard]] platform::Result<pid_t> StartChild(const ChildLaunch& launch);

// Waits for the child and answers its exit status as the shell shows it:
// 0..255 for an exit, 128 + the signal for a kill; -1 when it cannot be waited for.
int WaitChild(pid_t pid);

}  // namespace testing_support
