#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "batch/kind_of_work.h"

namespace batch {

// The keys of a run in keys-file order, from the oldest one not yet reported,
// and where each stands: the window's plan, apart from the threads and
// fibers that work on it. Workers take a key whose wait to try again is over
// first, else the next key not started; keys are added at the back and
// finished ones taken from the front, so output keeps the file's order while
// keys finish in any order.
//
// At most `jobs` keys are worked on at once, and at most `jobs` hold a
// playlist (worked on, or waiting to try its upload again). Finished keys
// wait for the ones before them; the plan is bounded by max_keys and
// max_key_bytes, so that one slow key delays nothing but its own line, while
// memory does not follow the keys file.
//
// A plain object: it knows no thread and no clock (times are given to it).
struct WindowLimits {
  size_t max_keys = 65536;
  size_t max_key_bytes = size_t{32} << 20;
};

class KeyPlan {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { kWaiting, kRunning, kParked, kFinished };
  // A key's place in the plan; stays where it is until taken from the front.
  struct Place {
    KeyRecord record;
    State state = State::kWaiting;
    Clock::time_point due;  // kParked: when to take it up again
  };

  // Without `keep_going`, no key starts after a failed one.
  KeyPlan(size_t jobs, bool keep_going, WindowLimits limits);

  // Whether another key may be added now.
  bool HasRoom() const;
  // True when the key waits for a worker (another shard's never does).
  bool Add(KeyRecord record);
  // The key a worker should take up at `now`, now running, if any; when
  // none, `look_again` says when a key waiting to try again falls due.
  Place* Next(Clock::time_point now, std::optional<Clock::time_point>& look_again);
  // What a worker's work on `place` came to, at `now`: true when the key is
  // finished, false when it waits to try again.
  bool Settle(Place& place, const Progress& progress, Clock::time_point now);
  // The front key when it is finished and was handled (an abandoned key and
  // everything after it are for the next run).
  std::optional<KeyRecord> TakeFinishedFront();

  void KeysEnded() { keys_ended_ = true; }
  // No key starts from now on; with `abandon_waiting`, keys waiting to try
  // again end as not handled.
  void StopStarting(bool abandon_waiting);
  // The keys file has ended and every key left was started (or is another
  // shard's): a worker with nothing in hand has nothing more to take up.
  bool NothingToStart();

  // Keys being worked on or waiting to try again.
  size_t InFlight() const { return running_ + parked_.size(); }
  bool Empty() const { return places_.empty(); }
  std::optional<uint64_t> FrontLine() const;

 private:
  // The first key not started yet, if any; next_start_ moves up to it.
  Place* FirstNotStarted();
  size_t ParkedWithPlaylist() const;

  const size_t jobs_;
  const bool keep_going_;
  const WindowLimits limits_;
  std::deque<Place> places_;  // push_back and pop_front keep references to the others
  std::vector<Place*> parked_;
  // Index into places_ of the next key to start, at most; it moves down as
  // the front is taken.
  size_t next_start_ = 0;
  size_t running_ = 0;
  size_t key_bytes_ = 0;
  bool no_more_starts_ = false;
  bool keys_ended_ = false;
};

}  // namespace batch
