/*
 * Turns a tally and the time since the start into a status text, and writes it no more often than
 * the descriptor's mode allows. Update hands the making of the text to Show, which decides whether
 * a line is due, and both modes share the time of the last one shown. Finish wipes what a terminal
 * still shows. Counting the keys beforehand stands apart and supplies the total that percentage
 * and time left depend on.
 */
#include "batch/progress_display.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace batch {

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kTerminalInterval{100};
constexpr seconds kPlainInterval{10};

// "h:mm:ss", or "m:ss" under an hour.
std::string Duration(uint64_t total_seconds) {
  char text[48];
  // 99990 seconds give 27, 46 and 30, so "27:46:30".
  const uint64_t h = total_seconds / 3600, m = total_seconds / 60 % 60, s = total_seconds % 60;
  if (h > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  }
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(int fd, std::optional<uint64_t> total,
                                 std::span<const CountName> names, Clock clock)
    : ProgressDisplay(fd, isatty(fd) == 1 ? Mode::kTerminal : Mode::kPlain, total, names,
                      std::move(clock)) {}

// start_ is read from clock_, so clock_ must stay declared before it in the class.
ProgressDisplay::ProgressDisplay(int fd, Mode mode, std::optional<uint64_t> total,
                                 std::span<const CountName> names, Clock clock)
    : fd_(fd),
      mode_(mode),
      total_(total),
      names_(names),
      clock_(std::move(clock)),
      start_(clock_()) {}

std::string ProgressDisplay::Text(const Tally& c,
                                  std::chrono::steady_clock::duration elapsed) const {
  const uint64_t handled = c.handled();
  const double seconds_elapsed = duration<double>(elapsed).count();
  // With no time elapsed the rate is 0, which also leaves out the time left below.
  const double rate = seconds_elapsed > 0 ? static_cast<double>(handled) / seconds_elapsed : 0;
  char figures[64];
  std::string out = std::to_string(handled);
  if (total_) {
    out += "/" + std::to_string(*total_) + " keys";
    if (*total_ > 0) {
      // Capped at the total, so a keys file that grew after it was counted shows 100.0% and not
      // more.
      std::snprintf(
          figures, sizeof figures, " (%.1f%%)",
          100.0 * static_cast<double>(std::min(handled, *total_)) / static_cast<double>(*total_));
      out += figures;
    }
  } else {
    out += handled == 1 ? " key" : " keys";
  }
  out += ProgressCountsText(c, names_);
  std::snprintf(figures, sizeof figures, ", %.1f keys/s", rate);
  out += figures;
  if (total_ && rate > 0) {
    const uint64_t left = *total_ > handled ? *total_ - handled : 0;
    // The half rounds to the nearest second: 88 keys left at 10.9 a second is 8.07, shown as 0:08.
    out += ", " + Duration(static_cast<uint64_t>(static_cast<double>(left) / rate + 0.5)) + " left";
  }
  if (note_) {
    if (std::string note = note_(); !note.empty()) out += ", " + note;
  }
  return out;
}

void ProgressDisplay::Update(const Tally& counts) {
  Show([&] { return Text(counts, clock_() - start_); });
}

// `make` is called only once a line is due, so calls that come too early cost a clock reading and
// no text.
void ProgressDisplay::Show(const std::function<std::string()>& make) {
  const auto now = clock_();
  if (mode_ == Mode::kTerminal) {
    // Nothing shown yet means a line is due at once, unlike in plain mode.
    if (last_shown_ && now - *last_shown_ < kTerminalInterval) return;
    last_shown_ = now;
    std::string line = make();
    // A line wider than the terminal would wrap, and the carriage return
    // would then redraw only its last part.
    winsize size{};
    // The last column is left free: 20 columns take 19 bytes. The width is asked for at each
    // redraw, so a resized terminal is followed.
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col) {
      line.resize(size.ws_col - 1u);
    }
    // The text overwrites the old line from its start, and the escape clears what a longer old
    // line leaves behind it.
    Write("\r" + line + "\x1b[K");
    drawn_ = true;
    return;
  }
  // The first plain line comes 10 seconds in: a short run leaves no trace.
  const auto last = last_shown_.value_or(start_);
  if (now - last < kPlainInterval) return;
  // The next interval runs from this line, not from a fixed beat, so a late line is not followed
  // by a hurried one.
  last_shown_ = now;
  Write("progress: " + make() + "\n");
}

void ProgressDisplay::Finish() {
  // Nothing is sent if no line was ever drawn, or on a second call.
  if (mode_ == Mode::kTerminal && drawn_) Write("\r\x1b[K");
  drawn_ = false;
}

void ProgressDisplay::Write(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest of the line.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::optional<uint64_t> CountLines(const std::string& path) {
  // Decided before opening: opening a FIFO would wait for a writer, and reading
  // it would take the keys away from the run.
  struct stat st;
  // c_str() ends at the first NUL, so a path holding one would name a different file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // Without O_NONBLOCK, a FIFO put at the path since the stat would make this open wait for a
  // writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Checked again on the open file, in case the path changed in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::array<char, 1 << 16> buffer;
  uint64_t lfs = 0;
  char last = '\n';
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    lfs += static_cast<uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    // Kept across reads, as only the file's final byte matters: "a\nb" has one LF and ends in 'b',
    // so it counts 2.
    last = buffer[n - 1];
    any = true;
  }
  ::close(fd);
  // A last line without LF is a key too.
  return lfs + (any && last != '\n' ? 1 : 0);
}

}  // namespace batch
