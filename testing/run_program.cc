#include "testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>

#include "platform/file.h"
#include "testing/child_process.h"

namespace testing_support {

namespace {
constexpr std::chrono::seconds kTimeLimit{120};
}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& working_directory) {
  ProgramRun run;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec, so that no other child started meanwhile holds a write end
  // open and keeps the reads below waiting after this one has ended.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  ChildLaunch launch{
      program, args, env, working_directory, {kNullStream, out_pipe[1], err_pipe[1]}};
  const auto started = StartChild(launch);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!started) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    run.err = started.error().text;
    return run;
  }
  const pid_t pid = *started;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  // A program that hangs is killed, so that it cannot hang the suite; so is
  // one whose output can no longer be read.
  auto give_up = [&](const std::string& why) {
    kill(pid, SIGKILL);
    run.err += "[" + why + "]";
    for (auto& fd : fds) {
      if (fd.fd >= 0) close(fd.fd);
      fd.fd = -1;
    }
    open_count = 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready == 0) {
      give_up("killed after " + std::to_string(kTimeLimit.count()) + " s");
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      give_up("killed: poll: " + platform::SystemErrorText(errno));
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  run.exit_code = WaitChild(pid);
  return run;
}

}  // namespace testing_support
