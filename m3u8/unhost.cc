// unhost: strips scheme and host from the absolute segment addresses of HLS
// playlists kept in an object-storage bucket, key by key.
#include <cstdio>
#include <string>
#include <vector>

#include "m3u8/driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return m3u8::RunBatch(args, stdout);
}
