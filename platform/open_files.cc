/*
 * Reads and raises the RLIMIT_NOFILE soft limit, and grows the descriptor table ahead of use; a
 * reservation is capped by the soft limit, so raise that first.
 */
#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

uint64_t RaiseOpenFileLimit(uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limit.rlim_cur;
  // With a soft limit of 1024 and a hard one of 4096, wanting 5000 gives 4096.
  const rlim_t raised =
      limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
  if (raised <= limit.rlim_cur) return limit.rlim_cur;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = raised;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? raised : before;
}

uint64_t HardOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  return limit.rlim_max;
}

void ReserveOpenFiles(uint64_t count) {
  rlimit limit{};
  if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // F_DUPFD fails for a minimum at or above the soft limit; with count capped at 1024, the
  // duplicate asks for 1023 or higher.
  if (limit.rlim_cur != RLIM_INFINITY) count = std::min<uint64_t>(count, limit.rlim_cur);
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (base < 0) return;
  // The table grows to hold the highest descriptor, and never shrinks.
  const int high = ::fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (high >= 0) ::close(high);
  ::close(base);
}

}  // namespace platform
