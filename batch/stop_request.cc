#include "batch/stop_request.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace batch {

namespace {

// A signal handler can reach nothing but what a global names; it is set only
// while a ScopedStopSignals lives, before the workers start.
std::atomic<StopRequest*> active_stop{nullptr};
std::atomic<int> note_fd{-1};
struct sigaction previous_int;
struct sigaction previous_term;

// An upload either lands whole or not at all, so quitting mid-exchange leaves
// every playlist as it was or rewritten.
constexpr char kQuitNote[] =
    "quit with keys in flight: none was half stored, and a new run does them again\n";

void OnStopSignal(int signal_number) {
  StopRequest* stop = active_stop.load();
  if (stop == nullptr || stop->requested()) {
    if (const int fd = note_fd.load(); fd >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fd, kQuitNote, sizeof kQuitNote - 1);
    }
    _exit(128 + signal_number);
  }
  stop->Request(signal_number);
}

}  // namespace

bool StopRequest::SleepFor(std::chrono::milliseconds delay) const {
  return SleepUntil(std::chrono::steady_clock::now() + delay);
}

bool StopRequest::SleepUntil(std::chrono::steady_clock::time_point when,
                             const Sleep& sleep_until) const {
  // Short steps, so that a stop is seen within a twentieth of a second.
  constexpr std::chrono::milliseconds kStep{50};
  for (auto now = std::chrono::steady_clock::now(); now < when;
       now = std::chrono::steady_clock::now()) {
    if (requested()) return false;
    const auto step_end = std::min(when, now + kStep);
    if (sleep_until) {
      sleep_until(step_end);
    } else {
      std::this_thread::sleep_until(step_end);
    }
  }
  return !requested();
}

ScopedStopSignals::ScopedStopSignals(StopRequest& stop, int fd) {
  note_fd.store(fd);
  active_stop.store(&stop);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

ScopedStopSignals::~ScopedStopSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  active_stop.store(nullptr);
  note_fd.store(-1);
}

}  // namespace batch
