#pragma once

#include "run/driver.h"
#include "run/run_plan.h"

namespace run {

// --check: tries every endpoint of the configuration before a big run,
// changing nothing. It names what looks wrong in the configuration (an empty
// secret key everywhere included), then checks, one line each ("... ok", what
// failed and what to look at, or "skipped: " and why): a listing of one key of
// the bucket (the credentials and the bucket), the same of the backup bucket
// when one is set, the keys file (its first key, which the bucket must hold;
// a file not there yet is skipped), the download of a key through the domain
// (the keys file's first, else the first listed), and an upload to the upload
// endpoint that cannot take effect: for a new key only, over a key the bucket
// holds, which the service refuses. Status 0 when every check holds, else 2.
[[nodiscard]] RunEnding CheckConfiguration(const RunSettings& settings, const RunEnvironment& env);

}  // namespace run
