#include "batch/key_plan.h"

#include <algorithm>

namespace batch {

KeyPlan::KeyPlan(size_t jobs, bool keep_going, WindowLimits limits)
    : jobs_(jobs), keep_going_(keep_going), limits_(limits) {}

bool KeyPlan::HasRoom() const {
  return places_.size() < limits_.max_keys && key_bytes_ < limits_.max_key_bytes;
}

bool KeyPlan::Add(KeyRecord record) {
  key_bytes_ += record.key.size();
  Place& place = places_.emplace_back();
  // Another shard's key is never taken by a worker.
  place.state = record.ours ? State::kWaiting : State::kFinished;
  place.record = std::move(record);
  return place.state == State::kWaiting;
}

KeyPlan::Place* KeyPlan::Next(Clock::time_point now, std::optional<Clock::time_point>& look_again) {
  // A key whose wait is over goes first: it started long ago.
  auto due = std::min_element(parked_.begin(), parked_.end(),
                              [](const Place* a, const Place* b) { return a->due < b->due; });
  Place* place = nullptr;
  if (due != parked_.end()) {
    if ((*due)->due <= now) {
      place = *due;
      parked_.erase(due);
    } else {
      look_again = (*due)->due;
    }
  }
  // A new key may need a playlist of its own.
  if (place == nullptr && !no_more_starts_ && running_ + ParkedWithPlaylist() < jobs_) {
    place = FirstNotStarted();
    if (place != nullptr) ++next_start_;
  }
  if (place == nullptr) return nullptr;
  place->state = State::kRunning;
  ++running_;
  return place;
}

bool KeyPlan::Settle(Place& place, const Progress& progress, Clock::time_point now) {
  --running_;
  if (!progress.done) {
    place.state = State::kParked;
    place.due = now + progress.wait;
    parked_.push_back(&place);
    return false;
  }
  // No key may start after one that stops the run: set here, before the
  // worker could take the next key.
  if (!place.record.abandoned && StopsTheRun(place.record.outcome, keep_going_)) {
    no_more_starts_ = true;
  }
  place.state = State::kFinished;
  return true;
}

std::optional<KeyRecord> KeyPlan::TakeFinishedFront() {
  if (places_.empty() || places_.front().state != State::kFinished ||
      places_.front().record.abandoned) {
    return std::nullopt;
  }
  KeyRecord record = std::move(places_.front().record);
  places_.pop_front();
  key_bytes_ -= record.key.size();
  // Zero when the front is another shard's key that no worker has passed.
  if (next_start_ > 0) --next_start_;
  return record;
}

void KeyPlan::StopStarting(bool abandon_waiting) {
  no_more_starts_ = true;
  if (!abandon_waiting) return;
  for (Place* place : parked_) {
    Abandon(place->record);
    place->state = State::kFinished;
  }
  parked_.clear();
}

bool KeyPlan::NothingToStart() {
  return keys_ended_ && parked_.empty() && FirstNotStarted() == nullptr;
}

std::optional<uint64_t> KeyPlan::FrontLine() const {
  if (places_.empty()) return std::nullopt;
  return places_.front().record.line;
}

size_t KeyPlan::ParkedWithPlaylist() const {
  return static_cast<size_t>(std::ranges::count_if(
      parked_, [](const Place* place) { return place->record.holds_playlist; }));
}

KeyPlan::Place* KeyPlan::FirstNotStarted() {
  while (next_start_ < places_.size() && places_[next_start_].state != State::kWaiting) {
    ++next_start_;
  }
  return next_start_ < places_.size() ? &places_[next_start_] : nullptr;
}

}  // namespace batch
