// unhost: strips scheme and host from the absolute segment addresses of HLS
// playlists kept in an object-storage bucket, key by key.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "run/driver.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv, argv + argc);
    return run::RunBatch(args, stdout);
  } catch (const std::bad_alloc&) {
    // Only memory can run out this way; the message goes where all ours go.
    std::fputs("out of memory\n", stdout);
    return 2;
  }
}
