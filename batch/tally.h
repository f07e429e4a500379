#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace batch {

// One count a kind of work keeps of its keys: an outcome ("rewritten") or a
// fact it tells of them ("backups made"). The engine counts, checkpoints,
// summarises and shows whatever a kind declares, so that a new kind adds no
// line to it.
struct CountName {
  // Where a count is said: never, once something was counted, or always.
  enum class Said { kNever, kWhenCounted, kAlways };

  std::string_view name;  // in the checkpoint, and for an outcome in the report
  std::string_view one;   // the words after a count of 1: "backup made"
  std::string_view many;  // after any other count: "backups made"
  Said in_summary = Said::kAlways;
  Said in_progress = Said::kNever;
};

// Every kind has this outcome: the engine decides what a failure does to the run.
inline constexpr std::string_view kFailed = "failed";

// The counts of a run, or of a whole job over several runs: the keys handled
// and a number for each name. Names no kind declares (read from a checkpoint
// of another version) are kept, so that nothing counted is lost.
class Tally {
 public:
  Tally() = default;
  // Every name at 0, in their order, so that files that list the counts list
  // them the same way every time.
  explicit Tally(std::span<const CountName> names);

  uint64_t handled() const { return handled_; }
  uint64_t operator[](std::string_view name) const;

  // One key handled, counted under each of `names`.
  void CountKey(std::span<const std::string_view> names);
  void Set(std::string_view name, uint64_t value);
  // Adds `n` to the count of `name`.
  void Add(std::string_view name, uint64_t n);
  void SetHandled(uint64_t handled) { handled_ = handled; }
  Tally& operator+=(const Tally& other);
  // Equal when every name has the same count in both (0 for a name one lacks).
  bool operator==(const Tally& other) const;

  // Every name with its count, in the order they were first counted or set.
  const std::vector<std::pair<std::string, uint64_t>>& counts() const { return counts_; }

 private:
  uint64_t& At(std::string_view name);

  uint64_t handled_ = 0;
  std::vector<std::pair<std::string, uint64_t>> counts_;
  // Where each name is in counts_: a kind may keep thousands of names.
  std::map<std::string, size_t, std::less<>> index_;
};

// "10 keys handled, 6 rewritten, 3 unchanged, 1 failed, 6 backups made": the
// keys handled, then each of `names` the summary says, in their order.
std::string CountsText(const Tally& tally, std::span<const CountName> names);
// The counts the progress line says, each after ", ", without "handled".
std::string ProgressCountsText(const Tally& tally, std::span<const CountName> names);

}  // namespace batch
