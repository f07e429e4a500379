#pragma once

#include <cstdint>

namespace platform {

// Raises the process's soft limit of open files to `wanted`, or as near as its
// hard limit allows; never lowers it. Returns the soft limit it leaves. A run
// of many jobs keeps a connection per endpoint and job open, more than the
// 1024 many systems start a process with.
uint64_t RaiseOpenFileLimit(uint64_t wanted);

// The process's hard limit of open files (ulimit -Hn), which it cannot raise
// itself; UINT64_MAX when there is none.
uint64_t HardOpenFileLimit();

// Makes the process's table of open files hold `count` of them (at most the
// soft limit) now, best called while the process has one thread. Grown later
// by the files that threads open, the table doubles again and again, and each
// time every thread that opens a file meanwhile waits for the kernel to let go
// of the old table: a pause of milliseconds for all of them at once.
void ReserveOpenFiles(uint64_t count);

}  // namespace platform
