#pragma once

#include <chrono>
#include <cstdint>
#include <random>

#include "batch/stop_request.h"
#include "platform/error.h"

namespace batch {

// Where the jitter of the back-off comes from; tests give a fixed one.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number in [0, max], every value equally likely.
  virtual uint64_t UniformUpTo(uint64_t max) = 0;
};

// A pseudo-random source seeded from the system, owned by the one who uses it.
class SystemRandomSource final : public RandomSource {
 public:
  SystemRandomSource();
  uint64_t UniformUpTo(uint64_t max) override;

 private:
  std::mt19937_64 engine_;
};

// Whether a failure may pass if the same exchange is tried again: no answer at
// all, an answer whose body was cut short, or a refusal with status 429 or a
// 5xx other than 501 and 505 (which say the request itself can never work).
// Every other failure (4xx, the service's own 6xx statuses, a body over the
// limit, damaged gzip, bad input) is final.
bool IsTransient(const platform::Error& error);

// The tries a slow-down answer gets again whatever --retries says: the
// service asks the run to wait, which its pace does, and the key has not failed.
inline constexpr int kSlowDownRetries = 3;

// The retries `error` allows when `retries` are asked for.
inline int RetriesFor(const platform::Error& error, int retries) {
  // S3 names its own "SlowDown" refusal.
  const bool slow_down = error.slow_down || error.code == "SlowDown";
  return slow_down && retries < kSlowDownRetries ? kSlowDownRetries : retries;
}

// How long to wait before retry number `attempt` (1 for the first retry) after
// `error`: exponential back-off with full jitter, a delay drawn uniformly from
// [0, min(30 s, 0.5 s * 2^(attempt-1))]. A Retry-After of 0 to 60 seconds that
// came with the error is a lower bound on the delay; a longer one is ignored,
// so a peer cannot stall the run for longer than that.
std::chrono::milliseconds RetryDelay(int attempt, const platform::Error& error,
                                     RandomSource& random);

// Runs `exchange` until it succeeds, fails for good, runs out of `retries`
// or a stop is asked for, waiting RetryDelay between tries: for a run's
// exchanges that belong to no key (a listing's pages, a check).
template <class Exchange>
auto WithRetries(Exchange exchange, int retries, const StopRequest& stop, RandomSource& random)
    -> decltype(exchange()) {
  for (int retry = 1;; ++retry) {
    auto result = exchange();
    if (result || retry > RetriesFor(result.error(), retries) || !IsTransient(result.error()) ||
        stop.requested()) {
      return result;
    }
    if (!stop.SleepFor(RetryDelay(retry, result.error(), random))) return result;
  }
}

}  // namespace batch
