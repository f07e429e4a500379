#pragma once

#include "run/driver.h"
#include "run/run_plan.h"

namespace run {

// --check: tries the configuration with read exchanges only, before a big
// run. It names what looks wrong in the configuration, then checks, one line
// each ("... ok" or what failed and what to look at): a stat of the keys
// file's first key in the bucket (the credentials and the bucket), a listing
// of one key of the backup bucket when one is set (it exists), and the
// download of the first key through the domain (it serves this bucket).
// Nothing is copied or uploaded. Status 0 when every check holds, else 2.
[[nodiscard]] RunEnding CheckConfiguration(const RunSettings& settings, const RunEnvironment& env);

}  // namespace run
