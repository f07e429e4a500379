/*
 * Starts a program whose standard error is a pseudo-terminal and whose standard output is a file.
 * The constructor opens the terminal's controlling end and launches the child on the other;
 * ReadUntil gathers output into `shown`, and Wait reaps the child.
 */
#include "testing/terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "testing/child_process.h"

namespace testing_support {

pid_t StartOnTerminal(const std::string& program, const std::vector<std::string>& args,
                      const std::string& out_path, const std::string& side) {
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal.
  const int terminal = open(side.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const ChildLaunch launch{program, args, {}, "", {0, out, terminal}};
  auto started = out >= 0 && terminal >= 0 ? StartChild(launch)
                                           : platform::Fail("open: " + out_path + ", " + side);
  if (out >= 0) close(out);
  if (terminal >= 0) close(terminal);
  return started ? *started : -1;
}

TerminalChild::TerminalChild(const std::string& program, const std::vector<std::string>& args,
                             const std::string& out_path) {
  terminal = posix_openpt(O_RDWR | O_NOCTTY);
  // The other side can be opened only after both calls succeed; on an early return pid stays 0.
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return;
  const std::string side = ptsname(terminal);
  pid = StartOnTerminal(program, args, out_path, side);
  if (pid < 0) pid = 0;
}

TerminalChild::~TerminalChild() {
  if (terminal >= 0) close(terminal);
}

bool TerminalChild::ReadUntil(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The search covers everything shown so far, so text split across two reads is found, and text
  // that appeared earlier returns at once. Polling in 50 ms slices keeps the deadline checked
  // while the program is silent.
  while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      char chunk[4096];
      const ssize_t n = read(terminal, chunk, sizeof chunk);
      if (n > 0) shown.append(chunk, static_cast<size_t>(n));
    }
  }
  return shown.find(text) != std::string::npos;
}

int TerminalChild::Wait() const {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing_support
