#pragma once

#include <chrono>
#include <cstdio>

#include "run/driver.h"
#include "run/run_plan.h"

namespace run {

// --list-keys FILE: lists the bucket page by page and writes every key that
// begins with --prefix and ends with --suffix to FILE as a keys file that
// reads back to exactly those keys. FILE is written beside itself under a
// temporary name and renamed at the end, so that it is whole or absent; an
// existing FILE is refused before anything is contacted; "-" is standard
// output. A key that holds LF cannot be a line: it is named and left out,
// and the run then ends with status 2.
[[nodiscard]] RunEnding ListKeys(const RunSettings& settings, std::FILE* out,
                                 const RunEnvironment& env,
                                 std::chrono::steady_clock::time_point started);

}  // namespace run
