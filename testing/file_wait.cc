/*
 * Sleeps on inotify events for the folder and calls `ready` again after each wake-up, or after a
 * second without one.
 */
#include "testing/file_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

bool WaitForFiles(const std::string& dir, const std::function<bool()>& ready) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  // Watching starts before the first check, so a change between the two still wakes the poll.
  inotify_add_watch(fd, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool held = ready();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    pollfd changed{fd, POLLIN, 0};
    poll(&changed, 1, 1000);
    char events[4096];
    // Empties the queue, or old events would wake the next poll at once.
    while (read(fd, events, sizeof events) > 0) {
    }
    held = ready();
  }
  close(fd);
  return held;
}

}  // namespace testing_support
