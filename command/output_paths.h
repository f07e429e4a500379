#pragma once

#include <string>

#include "command/options.h"
#include "platform/error.h"

namespace command {

// Refuses, before anything is written, output files (--failed-keys, --report,
// --checkpoint) that are the keys file or the configuration file, or one
// another: the same file by device and inode when both exist, else the same
// path once "." and ".." and symbolic links are resolved. The error reads
// "invalid configuration: --report \"keys.txt\" is the keys file, which would be
// overwritten" (or "the configuration file"), or "invalid configuration:
// --report and --failed-keys name the same file (\"x\")"; the run then ends
// as for a configuration error.
[[nodiscard]] platform::Status CheckOutputPaths(const Options& options,
                                                const std::string& config_path,
                                                const std::string& keys_path);

// Whether the two paths name one file, as CheckOutputPaths judges it.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace command
