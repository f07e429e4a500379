#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Runs `stop` in a death-test child, expects it to end the process with
// EXIT_FAILURE and nothing on standard error, and returns what it printed on
// standard output (where the program's messages go).
std::string FatalStopOutput(const std::function<void()>& stop);

}  // namespace testing_support
