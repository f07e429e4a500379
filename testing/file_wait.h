#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Waits (a minute at most) until `ready` holds, looking again whenever a file
// in the folder `dir` is written, created or renamed into it; whether it held.
bool WaitForFiles(const std::string& dir, const std::function<bool()>& ready);

}  // namespace testing_support
