#pragma once

#include <regex.h>

#include <optional>
#include <string>

namespace testing_support {

// The reference for host stripping: the POSIX engine replacing every match of
// "^http://[^/]*" (a line start, lines ended by LF) with nothing, each search
// resuming where the previous match ended. Nothing when no line matched.
class RegexStripper {
 public:
  RegexStripper() { compiled_ = regcomp(&re_, "^http://[^/]*", REG_EXTENDED | REG_NEWLINE) == 0; }
  ~RegexStripper() {
    if (compiled_) regfree(&re_);
  }
  RegexStripper(const RegexStripper&) = delete;
  RegexStripper& operator=(const RegexStripper&) = delete;

  bool compiled() const { return compiled_; }

  std::optional<std::string> Strip(const std::string& body) const {
    std::string out;
    out.reserve(body.size());
    bool matched = false;
    size_t pos = 0;
    while (pos < body.size()) {
      regmatch_t m[1];
      m[0].rm_so = static_cast<regoff_t>(pos);
      m[0].rm_eo = static_cast<regoff_t>(body.size());
      if (regexec(&re_, body.c_str(), 1, m, REG_STARTEND) != 0) break;
      // A match holds at least "http://"; an empty one would never move on.
      if (m[0].rm_eo - m[0].rm_so < 7) return std::nullopt;
      matched = true;
      out.append(body, pos, static_cast<size_t>(m[0].rm_so) - pos);
      pos = static_cast<size_t>(m[0].rm_eo);
    }
    if (!matched) return std::nullopt;
    out.append(body, pos);
    return out;
  }

 private:
  regex_t re_;
  bool compiled_ = false;
};

}  // namespace testing_support
