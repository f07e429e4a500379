#pragma once

#include <string_view>

namespace storage {

// Ends the process at once with `message` and a line feed on standard output
// (nothing goes to standard error). Only for faults the program cannot reach
// through its own calls, such as a zone outside the built-in table, or a
// secure random source that fails.
[[noreturn]] void FatalStop(std::string_view message);

}  // namespace storage
