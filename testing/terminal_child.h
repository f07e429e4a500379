#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// `program` started with its standard output into `out_path` and its
// standard error on a pseudo-terminal that the test reads, where the program
// speaks as it does to an operator (a first Ctrl-C acknowledged, the progress
// line drawn). The child starts through StartChild.
struct TerminalChild {
  pid_t pid = 0;  // 0 when it could not be started
  int terminal = -1;
  std::string shown;  // what the terminal has shown so far

  TerminalChild(const std::string& program, const std::vector<std::string>& args,
                const std::string& out_path);
  ~TerminalChild();
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Reads the terminal until `text` shows (a minute at most).
  bool ReadUntil(const std::string& text);
  // The exit status, or -1 when the program did not exit by itself.
  int Wait() const;
};

// Starts `program` with its standard output into `out_path` and its standard
// error on the terminal whose side is `side`; -1 when it cannot.
pid_t StartOnTerminal(const std::string& program, const std::vector<std::string>& args,
                      const std::string& out_path, const std::string& side);

}  // namespace testing_support
