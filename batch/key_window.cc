#include "batch/key_window.h"

#include <algorithm>

namespace batch {

KeyWindow::KeyWindow(size_t jobs, WorkerMaker make_worker, bool keep_going, const StopRequest& stop,
                     Limits limits)
    : make_worker_(std::move(make_worker)),
      keep_going_(keep_going),
      stop_(stop),
      jobs_(jobs),
      limits_(limits),
      max_threads_(jobs) {
  threads_.reserve(jobs);
}

KeyWindow::~KeyWindow() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool KeyWindow::HasRoom() const {
  std::lock_guard lock(mutex_);
  return places_.size() < limits_.max_keys && key_bytes_ < limits_.max_key_bytes;
}

void KeyWindow::Add(KeyRecord record) {
  bool start_thread = false;
  {
    std::lock_guard lock(mutex_);
    key_bytes_ += record.key.size();
    Place& place = places_.emplace_back();
    // Another shard's key is never taken by a worker.
    place.state = record.ours ? State::kWaiting : State::kFinished;
    place.record = std::move(record);
    if (place.state != State::kWaiting) return;
    if (idle_ > wakes_pending_) {
      ++wakes_pending_;
      work_ready_.notify_one();
    } else {
      start_thread = threads_.size() < max_threads_;
    }
  }
  if (!start_thread) return;
  try {
    threads_.emplace_back([this] { Live(); });
  } catch (const std::system_error&) {
    // The system gives no more threads: the run goes on with those it has.
    if (threads_.empty()) throw;
    max_threads_ = threads_.size();
  }
}

std::optional<KeyRecord> KeyWindow::TakeFinishedFront() {
  std::lock_guard lock(mutex_);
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

void KeyWindow::StopStarting(bool abandon_waiting) {
  std::lock_guard lock(mutex_);
  no_more_starts_ = true;
  if (abandon_waiting) {
    for (Place* place : parked_) {
      Abandon(place->record);
      place->state = State::kFinished;
    }
    parked_.clear();
    parked_with_playlist_ = 0;
  }
  changed_since_wait_ = true;
  changed_.notify_all();
}

size_t KeyWindow::InFlight() const {
  std::lock_guard lock(mutex_);
  return running_ + parked_.size();
}

bool KeyWindow::Empty() const {
  std::lock_guard lock(mutex_);
  return places_.empty();
}

std::optional<uint64_t> KeyWindow::FrontLine() const {
  std::lock_guard lock(mutex_);
  if (places_.empty()) return std::nullopt;
  return places_.front().record.line;
}

void KeyWindow::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A key that finished since the last wait is a change not yet looked at.
  changed_.wait_for(lock, timeout, [this] { return changed_since_wait_; });
  changed_since_wait_ = false;
}

KeyWindow::Place* KeyWindow::Next(Clock::time_point now,
                                  std::optional<Clock::time_point>& look_again) {
  // A key whose wait is over goes first: it started long ago.
  auto due = std::min_element(parked_.begin(), parked_.end(),
                              [](const Place* a, const Place* b) { return a->due < b->due; });
  if (due != parked_.end()) {
    if ((*due)->due <= now) {
      Place* place = *due;
      parked_.erase(due);
      if (place->record.holds_playlist) --parked_with_playlist_;
      return place;
    }
    look_again = (*due)->due;
  }
  if (stop_.requested()) no_more_starts_ = true;
  // A new key may need a playlist of its own.
  if (no_more_starts_ || running_ + parked_with_playlist_ >= jobs_) return nullptr;
  while (next_start_ < places_.size() && places_[next_start_].state != State::kWaiting) {
    ++next_start_;
  }
  if (next_start_ >= places_.size()) return nullptr;
  return &places_[next_start_++];
}

void KeyWindow::Live() {
  const std::unique_ptr<KeyWorker> worker = make_worker_();
  Work(*worker);
}

void KeyWindow::Work(KeyWorker& worker) {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    std::optional<Clock::time_point> look_again;
    Place* place = Next(Clock::now(), look_again);
    if (place == nullptr) {
      ++idle_;
      if (look_again) {
        work_ready_.wait_until(lock, *look_again);
      } else {
        work_ready_.wait(lock);
      }
      --idle_;
      // Whichever wake this was, this thread looks for a key now.
      if (wakes_pending_ > 0) --wakes_pending_;
      continue;
    }
    place->state = State::kRunning;
    ++running_;
    lock.unlock();
    const Progress progress = worker.Advance(place->record);
    lock.lock();
    --running_;
    if (!progress.done) {
      place->state = State::kParked;
      place->due = Clock::now() + progress.wait;
      parked_.push_back(place);
      if (place->record.holds_playlist) ++parked_with_playlist_;
      // Another worker may now start a key, and must know when this one is due.
      work_ready_.notify_all();
      continue;
    }
    // No key may start after one that stops the run: set here, before this
    // worker could take the next key.
    if (!place->record.abandoned && StopsTheRun(place->record.outcome, keep_going_)) {
      no_more_starts_ = true;
    }
    place->state = State::kFinished;
    changed_since_wait_ = true;
    changed_.notify_all();
    work_ready_.notify_one();
  }
}

}  // namespace batch
