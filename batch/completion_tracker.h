#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace batch {

// Follows which keys of a keys file are finished when they finish out of
// order, and how far the unbroken run of finished keys from the file's start
// reaches: their number, the byte offset just after them and the SHA-256 of
// those bytes, which is what a checkpoint records.
//
// Keys are added in reading order and marked done in any order. A key that
// is never marked done (one that failed and stopped the run) holds the prefix
// before it, so that the next run begins with it. A key the run does not handle
// (another shard's) is added and marked done at once.
//
// Each pending key (added, not yet within the prefix) keeps its raw bytes, so
// memory follows the caller's window of keys in flight, not the file. Not
// thread-safe: one thread adds and marks.
class CompletionTracker {
 public:
  // From the start of the keys file.
  CompletionTracker() = default;
  // After a prefix already finished: its number of keys (lines) and the hash
  // state of its bytes, which also knows their number.
  CompletionTracker(uint64_t keys_done, platform::Sha256 prefix);

  // Adds the next key in reading order with the raw line end that followed it
  // (KeysReader::line_end()); returns its index, its line number counted from
  // 0 within the whole file.
  uint64_t Add(std::string_view key, std::string_view line_end);
  // Marks the key `index` done. False, and nothing changes, when that key is
  // not pending: not added yet, or already marked.
  bool Done(uint64_t index);

  // The leading keys that are all finished, and the byte offset just after them.
  uint64_t keys_done() const { return keys_done_; }
  uint64_t offset() const { return prefix_.size(); }
  // Lower-case hexadecimal SHA-256 of the keys file's first offset() bytes.
  std::string sha256() const { return prefix_.HexDigest(); }
  // Keys added and not yet within the prefix (done or not).
  size_t pending() const { return pending_.size(); }
  // The index the next key added gets.
  uint64_t next_index() const { return keys_done_ + pending_.size(); }

 private:
  struct Pending {
    std::string raw;  // the key and its line end
    bool done = false;
  };

  uint64_t keys_done_ = 0;
  platform::Sha256 prefix_;
  std::deque<Pending> pending_;
};

}  // namespace batch
