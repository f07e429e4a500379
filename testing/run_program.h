#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exit_code = -1;  // as the system reports it: 0..255
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `program` with `args` (the program name is put first) and extra
// environment variables, with no standard input, and waits for it. A program
// that cannot be started has exit_code -1 and says why in `err`.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      const std::string& working_directory = "");

}  // namespace testing_support
