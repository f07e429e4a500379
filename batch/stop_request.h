#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace batch {

// A request to stop a run early: no new key starts, and a key in hand is
// abandoned before its upload. Set by a signal handler (see
// ScopedStopSignals) or directly, by a test.
class StopRequest {
 public:
  void Request(int signal_number) {
    int none = 0;
    signal_.compare_exchange_strong(none, signal_number);
  }
  bool requested() const { return signal_.load() != 0; }
  // The signal that asked for the stop, 0 for none.
  int signal() const { return signal_.load(); }
  // Waits for `delay` unless a stop is asked for meanwhile; false then.
  bool SleepFor(std::chrono::milliseconds delay) const;
  // Waits until `when` on the steady clock, to the clock's precision, unless a
  // stop is asked for meanwhile; false then. The waiting itself is
  // `sleep_until`'s (a fiber's, say), in short steps; by default the thread's.
  using Sleep = std::function<void(std::chrono::steady_clock::time_point)>;
  bool SleepUntil(std::chrono::steady_clock::time_point when, const Sleep& sleep_until = {}) const;

 private:
  std::atomic<int> signal_{0};
};

// While it lives, SIGINT and SIGTERM ask `stop` to stop the run; a second one
// ends the process at once with 128 + its number, as an operator who presses
// Ctrl-C twice expects, and says so on `note_fd` when it is not -1 (a
// terminal). The previous handlers come back afterwards.
class ScopedStopSignals {
 public:
  explicit ScopedStopSignals(StopRequest& stop, int note_fd = -1);
  ~ScopedStopSignals();
  ScopedStopSignals(const ScopedStopSignals&) = delete;
  ScopedStopSignals& operator=(const ScopedStopSignals&) = delete;
};

}  // namespace batch
