#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "batch/tally.h"

namespace batch {

// The --progress display, written to a descriptor of its own (standard error)
// so that standard output stays the tool's messages. On a terminal it is one
// status line, redrawn at most ten times a second and cleared at the end; on
// anything else (a log file, a pipe) a plain line every 10 seconds, never
// cleared. Write errors are ignored: progress must never end a run.
class ProgressDisplay {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class Mode { kTerminal, kPlain };

  // `total` is the number of keys when known beforehand (see CountLines);
  // `names` are the counts the kind of work declares, which must outlive the
  // display. The mode follows isatty(fd). The run's clock starts now.
  ProgressDisplay(
      int fd, std::optional<uint64_t> total, std::span<const CountName> names = {},
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  ProgressDisplay(int fd, Mode mode, std::optional<uint64_t> total,
                  std::span<const CountName> names, Clock clock);

  // What `note` gives, when not empty, ends every line of counts (after ", "),
  // for what the counts cannot say.
  void SetNote(std::function<std::string()> note) { note_ = std::move(note); }
  // Shows `counts` if a line is due.
  void Update(const Tally& counts);
  // Shows the text `make` gives if a line is due (a run that counts other
  // things than keys, such as the pages of a listing).
  void Show(const std::function<std::string()>& make);
  // Ends the display: on a terminal the status line is cleared.
  void Finish();

  // The status text for `counts` at `elapsed`: "1234/10000 keys (12.3%),
  // 600 rewritten, 630 unchanged, 4 failed, 812.3 keys/s, 0:10 left" (the
  // counts the kind says in its progress line), without the total,
  // percentage and time left when the total is unknown.
  std::string Text(const Tally& counts, std::chrono::steady_clock::duration elapsed) const;

  Mode mode() const { return mode_; }

 private:
  void Write(const std::string& bytes);

  int fd_;
  Mode mode_;
  std::optional<uint64_t> total_;
  std::span<const CountName> names_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> last_shown_;
  bool drawn_ = false;
  std::function<std::string()> note_;
};

// The number of keys in the keys file at `path`, counted as the keys reader
// splits them (an LF at the very end adds no line; an empty file has none), or
// nullopt when it cannot be known beforehand: not a regular file (a pipe, a
// FIFO, a device), or not readable. A FIFO is never opened, so nothing of it is
// consumed.
std::optional<uint64_t> CountLines(const std::string& path);

}  // namespace batch
