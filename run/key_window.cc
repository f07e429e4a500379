#include "run/key_window.h"

#include <algorithm>

namespace run {

KeyWindow::KeyWindow(const KeyTask& task, std::vector<Client>& clients, bool keep_going,
                     const StopRequest& stop)
    : task_(task), keep_going_(keep_going), stop_(stop), jobs_(clients.size()) {
  workers_.reserve(clients.size());
  for (Client& client : clients) workers_.emplace_back([this, &client] { Work(client); });
}

KeyWindow::~KeyWindow() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool KeyWindow::HasRoom() const {
  std::lock_guard lock(mutex_);
  return entries_.size() < kMaxKeys && key_bytes_ < kMaxKeyBytes;
}

void KeyWindow::Add(Slot slot) {
  std::lock_guard lock(mutex_);
  key_bytes_ += slot.job.key.size();
  Entry& entry = entries_.emplace_back();
  // Another shard's key is never taken by a worker.
  entry.state = slot.ours ? State::kWaiting : State::kFinished;
  entry.slot = std::move(slot);
  if (entry.state == State::kWaiting) work_ready_.notify_one();
}

std::optional<Slot> KeyWindow::TakeFinishedFront() {
  std::lock_guard lock(mutex_);
  if (entries_.empty() || entries_.front().state != State::kFinished ||
      entries_.front().slot.job.work.abandoned) {
    return std::nullopt;
  }
  Slot slot = std::move(entries_.front().slot);
  entries_.pop_front();
  key_bytes_ -= slot.job.key.size();
  // Zero when the front is another shard's key that no worker has passed.
  if (next_start_ > 0) --next_start_;
  return slot;
}

void KeyWindow::StopStarting(bool abandon_waiting) {
  std::lock_guard lock(mutex_);
  no_more_starts_ = true;
  if (abandon_waiting) {
    for (Entry* entry : parked_) {
      Abandon(entry->slot.job);
      entry->state = State::kFinished;
    }
    parked_.clear();
    parked_with_playlist_ = 0;
  }
  changed_.notify_all();
}

size_t KeyWindow::InFlight() const {
  std::lock_guard lock(mutex_);
  return running_ + parked_.size();
}

bool KeyWindow::Empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::optional<uint64_t> KeyWindow::FrontLine() const {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front().slot.job.line;
}

void KeyWindow::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout);
}

KeyWindow::Entry* KeyWindow::Next(Clock::time_point now,
                                  std::optional<Clock::time_point>& look_again) {
  // A key whose wait is over goes first: it started long ago.
  auto due = std::min_element(parked_.begin(), parked_.end(),
                              [](const Entry* a, const Entry* b) { return a->due < b->due; });
  if (due != parked_.end()) {
    if ((*due)->due <= now) {
      Entry* entry = *due;
      parked_.erase(due);
      if (entry->slot.job.holds_playlist) --parked_with_playlist_;
      return entry;
    }
    look_again = (*due)->due;
  }
  if (stop_.requested()) no_more_starts_ = true;
  // A new key may need a playlist of its own.
  if (no_more_starts_ || running_ + parked_with_playlist_ >= jobs_) return nullptr;
  while (next_start_ < entries_.size() && entries_[next_start_].state != State::kWaiting) {
    ++next_start_;
  }
  if (next_start_ >= entries_.size()) return nullptr;
  return &entries_[next_start_++];
}

void KeyWindow::Work(Client& client) {
  SystemRandomSource random;
  std::unique_lock lock(mutex_);
  while (!closing_) {
    std::optional<Clock::time_point> look_again;
    Entry* entry = Next(Clock::now(), look_again);
    if (entry == nullptr) {
      if (look_again) {
        work_ready_.wait_until(lock, *look_again);
      } else {
        work_ready_.wait(lock);
      }
      continue;
    }
    entry->state = State::kRunning;
    ++running_;
    lock.unlock();
    const KeyProgress progress = task_.Advance(entry->slot.job, client, stop_, random);
    lock.lock();
    --running_;
    if (!progress.done) {
      entry->state = State::kParked;
      entry->due = Clock::now() + progress.wait;
      parked_.push_back(entry);
      if (entry->slot.job.holds_playlist) ++parked_with_playlist_;
      // Another worker may now start a key, and must know when this one is due.
      work_ready_.notify_all();
      continue;
    }
    const KeyWork& work = entry->slot.job.work;
    // No key after a failing one may start without --keep-going, nor after a
    // refusal that every key would meet: set here, before this worker could
    // take the next key.
    if (work.outcome.outcome == KeyResult::kFailed && !work.abandoned &&
        (!keep_going_ || work.hopeless != Hopeless::kNo)) {
      no_more_starts_ = true;
    }
    entry->state = State::kFinished;
    changed_.notify_all();
    work_ready_.notify_one();
  }
}

}  // namespace run
