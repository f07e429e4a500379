#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace m3u8 {

// One run of the tool over the command line `args` (program name first):
// loads the configuration, then copies (when a backup bucket is set) and
// rewrites every key of the keys file in order. Prints each message as one
// line on `out` and returns the exit status: -1 configuration, 1 keys file,
// 2 a key failed, 0 otherwise.
int RunBatch(std::span<const std::string> args, std::FILE* out);

}  // namespace m3u8
