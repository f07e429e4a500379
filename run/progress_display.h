#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "run/options.h"
#include "run/run_report.h"

namespace run {

// The --progress display, written to a descriptor of its own (standard error)
// so that standard output stays the tool's messages. On a terminal it is one
// status line, redrawn at most ten times a second and cleared at the end; on
// anything else (a log file, a pipe) a plain line every 10 seconds, never
// cleared. Write errors are ignored: progress must never end a run.
class ProgressDisplay {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class Mode { kTerminal, kPlain };

  // `total` is the number of keys when known beforehand (see CountLines). The
  // mode follows isatty(fd). The run's clock starts now.
  ProgressDisplay(
      int fd, std::optional<uint64_t> total,
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  // The same for a run of the kind `work`, whose keys are counted by what
  // that kind does to them (rewritten, or restored).
  ProgressDisplay(
      int fd, std::optional<uint64_t> total, run::Mode work,
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  ProgressDisplay(int fd, Mode mode, std::optional<uint64_t> total, Clock clock,
                  run::Mode work = run::Mode::kRewrite);

  // Shows `counts` if a line is due.
  void Update(const RunCounts& counts);
  // Shows the text `make` gives if a line is due (a run that counts other
  // things than keys, such as the pages of a listing).
  void Show(const std::function<std::string()>& make);
  // Ends the display: on a terminal the status line is cleared.
  void Finish();

  // The status text for `counts` at `elapsed`: "1234/10000 keys (12.3%),
  // 600 rewritten, 630 unchanged, 4 failed, 812.3 keys/s, 0:10 left", without
  // the total, percentage and time left when the total is unknown; a
  // restore's says "600 restored" instead of "600 rewritten".
  std::string Text(const RunCounts& counts, std::chrono::steady_clock::duration elapsed) const;

  Mode mode() const { return mode_; }

 private:
  void Write(const std::string& bytes);

  int fd_;
  Mode mode_;
  std::optional<uint64_t> total_;
  Clock clock_;
  run::Mode work_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> last_shown_;
  bool drawn_ = false;
};

// The number of keys in the keys file at `path`, counted as the keys reader
// splits them (an LF at the very end adds no line; an empty file has none), or
// nullopt when it cannot be known beforehand: not a regular file (a pipe, a
// FIFO, a device), or not readable. A FIFO is never opened, so nothing of it is
// consumed.
std::optional<uint64_t> CountLines(const std::string& path);

}  // namespace run
