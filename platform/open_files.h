#pragma once

#include <cstdint>

namespace platform {

// Raises the process's soft limit of open files to `wanted`, or as near as its
// hard limit allows; never lowers it. Returns the soft limit it leaves. A run
// of many jobs keeps a connection per endpoint and job open, more than the
// 1024 many systems start a process with.
uint64_t RaiseOpenFileLimit(uint64_t wanted);

}  // namespace platform
