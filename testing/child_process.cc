#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

extern char** environ;

namespace testing_support {

namespace {

using platform::Fail;

// What the child writes back when it cannot exec: the step and its errno.
struct ChildFailure {
  int step;  // one of the kStep values
  int error_number;
};
constexpr int kStepChdir = 1;
constexpr int kStepExec = 2;

// Descriptors of this process, closed when the object goes.
class Descriptors {
 public:
  Descriptors() = default;
  ~Descriptors() {
    for (int fd : fds_) ::close(fd);
  }
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  // Keeps `fd` (ignored when negative) and answers it.
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

 private:
  std::vector<int> fds_;
};

std::vector<std::string> Environment(const ChildLaunch& launch) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [given, value] : launch.env) replaced = replaced || given == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (size_t i = 0; i < launch.env.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < launch.env.size(); ++j) {
      later = later || launch.env[j].first == launch.env[i].first;
    }
    if (!later) entries.push_back(launch.env[i].first + "=" + launch.env[i].second);
  }
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child's part, from fork to exec. Only async-signal-safe calls: the
// parent's other threads may have held any lock at the fork.
[[noreturn]] void BecomeChild(const std::array<int, 3>& streams, const char* directory,
                              const char* program, char* const* argv, char* const* envp, int report,
                              int highest_fd) {
  auto fail = [report](int step) {
    const ChildFailure failure{step, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, &failure, sizeof failure);
    ::_exit(127);
  };
  // The copies are all above 2, so no dup2 overwrites one still to be read.
  for (int i = 0; i < 3; ++i) {
    if (::dup2(streams[i], i) < 0) fail(kStepExec);
  }
  // Descriptors another thread opened without O_CLOEXEC go no further than
  // here; the report pipe, already close-on-exec, stays usable until exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (directory != nullptr && ::chdir(directory) != 0) fail(kStepChdir);
  ::execve(program, argv, envp);
  fail(kStepExec);
  ::_exit(127);  // not reached: fail() does not return
}

}  // namespace

platform::Result<pid_t> StartChild(const ChildLaunch& launch) {
  std::vector<std::string> arg_texts = {launch.program};
  arg_texts.insert(arg_texts.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_texts = Environment(launch);
  const std::vector<char*> argv = Pointers(arg_texts);
  const std::vector<char*> envp = Pointers(env_texts);

  Descriptors held;
  std::array<int, 3> streams{};
  for (int i = 0; i < 3; ++i) {
    const int given = launch.streams[static_cast<size_t>(i)];
    const int copy = given == kNullStream ? ::open("/dev/null", O_RDWR | O_CLOEXEC)
                                          : ::fcntl(given, F_DUPFD_CLOEXEC, 3);
    if (held.Keep(copy) < 0) {
      return Fail("stream " + std::to_string(i) + " of " + launch.program + ": " +
                  platform::SystemErrorText(errno));
    }
    streams[static_cast<size_t>(i)] = copy;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return Fail("pipe: " + platform::SystemErrorText(errno));
  }
  held.Keep(report[0]);
  const int report_out = report[1];
  rlimit files{};
  const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                             ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20)) - 1
                             : 1023;
  const char* directory =
      launch.working_directory.empty() ? nullptr : launch.working_directory.c_str();

  const pid_t pid = ::fork();
  if (pid == 0) {
    BecomeChild(streams, directory, launch.program.c_str(), argv.data(), envp.data(), report_out,
                highest_fd);
  }
  const int fork_error = errno;
  ::close(report_out);
  if (pid < 0) return Fail("fork: " + platform::SystemErrorText(fork_error));

  // The report pipe closes at exec, empty; a failure before comes in one write.
  ChildFailure failure{};
  ssize_t n = 0;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return pid;
  WaitChild(pid);
  if (n != static_cast<ssize_t>(sizeof failure)) {
    return Fail("start " + launch.program + ": no word from the child");
  }
  if (failure.step == kStepChdir) {
    return Fail("chdir " + launch.working_directory + ": " +
                platform::SystemErrorText(failure.error_number));
  }
  return Fail("start " + launch.program + ": " + platform::SystemErrorText(failure.error_number));
}

int WaitChild(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace testing_support
