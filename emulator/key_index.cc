/*
 * Keeps one ordered set of keys per bucket under a shared lock, so that a page is a seek to its
 * first key and a walk while the prefix holds.
 */
#include "emulator/key_index.h"

#include <mutex>

namespace emulator {

void KeyIndex::Add(std::string_view bucket, std::string_view key) {
  const std::unique_lock lock(mutex_);
  auto it = buckets_.find(bucket);
  if (it == buckets_.end()) it = buckets_.try_emplace(std::string(bucket)).first;
  it->second.emplace(key);
}

KeyIndex::Page KeyIndex::Keys(std::string_view bucket, std::string_view prefix,
                              const std::optional<std::string>& after, size_t limit) const {
  const std::shared_lock lock(mutex_);
  Page page;
  const auto found = buckets_.find(bucket);
  if (found == buckets_.end()) return page;
  const auto& keys = found->second;
  // std::string orders as memcmp does: by unsigned bytes.
  auto it = keys.lower_bound(prefix);
  // An `after` below the prefix is passed over: starting from it could meet a key without the
  // prefix and end the walk at once.
  if (after && *after >= prefix) it = keys.upper_bound(*after);
  for (; it != keys.end() && it->starts_with(prefix); ++it) {
    // Tested before the push, so `more` means that another match was seen; two matches with a
    // limit of 2 leave it false.
    if (page.keys.size() == limit) {
      page.more = true;
      break;
    }
    page.keys.push_back(*it);
  }
  return page;
}

}  // namespace emulator
