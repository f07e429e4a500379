#pragma once

#include <chrono>
#include <cstdio>

#include "run/driver.h"
#include "run/run_plan.h"

namespace run {

// --list-keys FILE: lists the bucket page by page and writes every key that
// begins with --prefix and ends with a --suffix to FILE as a keys file that
// reads back to exactly those keys. FILE is written beside itself under a
// temporary name and renamed at the end, so that it is whole or absent (see
// ListingOutput: a killed listing's temporary is removed and named); an
// existing FILE is refused before anything is contacted; "-" is standard
// output. A key that holds LF cannot be a line, and one that is not valid
// UTF-8 is not the bucket's: each is named and left out, and the run then
// ends with status 2. A page that fails, or whose marker an earlier page
// gave, ends the listing with status 2, naming the page.
[[nodiscard]] RunEnding ListKeys(const RunSettings& settings, std::FILE* out,
                                 const RunEnvironment& env,
                                 std::chrono::steady_clock::time_point started);

}  // namespace run
