/*
 * Hashes finished keys into a prefix and queues the rest, so that the queue's front always has
 * index keys_done_ and a key's place is its index minus that.
 */
#include "batch/completion_tracker.h"

#include <utility>

namespace batch {

CompletionTracker::CompletionTracker(uint64_t keys_done, platform::Sha256 prefix)
    : keys_done_(keys_done), prefix_(std::move(prefix)) {}

uint64_t CompletionTracker::Add(std::string_view key, std::string_view line_end) {
  std::string raw;
  raw.reserve(key.size() + line_end.size());
  raw.append(key).append(line_end);
  pending_.push_back(Pending{std::move(raw)});
  return next_index() - 1;
}

bool CompletionTracker::Done(uint64_t index) {
  if (index < keys_done_ || index >= next_index()) return false;
  Pending& key = pending_[index - keys_done_];
  if (key.done) return false;
  key.done = true;
  // Each pop matches one increment, so next_index() stays put.
  while (!pending_.empty() && pending_.front().done) {
    prefix_.Update(pending_.front().raw);
    pending_.pop_front();
    ++keys_done_;
  }
  return true;
}

}  // namespace batch
