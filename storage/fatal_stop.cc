#include "storage/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace storage {

void FatalStop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // No destructors and no atexit handlers: the process is in a state nobody
  // planned for, so nothing more of it should run.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace storage
