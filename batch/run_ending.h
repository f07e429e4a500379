#pragma once

#include <string>
#include <utility>
#include <vector>

#include "batch/exit_status.h"
#include "platform/error.h"

namespace batch {

// One line an ending shows: made one line with outside text escaped, or, for
// our own texts (help, version) and errors that quote only the operator's
// own paths, shown as it stands.
struct ShownLine {
  ShownLine(std::string line, bool verbatim = false)
      : text(std::move(line)), as_written(verbatim) {}
  ShownLine(const char* line) : text(line) {}
  std::string text;  // without its final line end
  bool as_written = false;
};

// How a run ends: what it prints, in order, and its status.
struct RunEnding {
  ExitStatus status = ExitStatus::kOk;
  std::vector<ShownLine> lines;
};

// The line that shows `error`: as written when it quotes only what the
// operator wrote, else made one line.
inline ShownLine ErrorLine(const platform::Error& error) { return {error.text, error.as_written}; }

}  // namespace batch
