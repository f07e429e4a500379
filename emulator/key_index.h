#pragma once

#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// The keys of each bucket in byte order, kept in memory beside the objects on
// disk, so that a listing page costs its own keys and not a walk of the whole
// bucket. Keys are only ever added: the emulator deletes nothing. Safe to use
// from several threads.
class KeyIndex {
 public:
  void Add(std::string_view bucket, std::string_view key);

  struct Page {
    std::vector<std::string> keys;
    bool more = false;  // further keys with the prefix follow the last one
  };
  // At most `limit` keys of `bucket` that begin with `prefix` and come after
  // `after` (from the first when nullopt), in byte order.
  Page Keys(std::string_view bucket, std::string_view prefix,
            const std::optional<std::string>& after, size_t limit) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> buckets_;
};

}  // namespace emulator
