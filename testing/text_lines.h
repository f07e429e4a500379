#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The lines of `text` without their LF; a last line without one counts too
// unless `whole_lines_only`.
inline std::vector<std::string> Lines(const std::string& text, bool whole_lines_only = false) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
    lines.push_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  if (!whole_lines_only && from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

}  // namespace testing_support
