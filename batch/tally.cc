/*
 * Keeps counts by name in a vector that holds their order, with a map from each name to its
 * position. Writes go through At, which adds a missing name at 0, while reads through operator[]
 * add nothing. The two text functions walk the declared names, not the stored ones, so undeclared
 * counts are kept but not shown.
 */
#include "batch/tally.h"

#include <algorithm>

namespace batch {

namespace {

bool Said(CountName::Said said, uint64_t n) {
  return said == CountName::Said::kAlways || (said == CountName::Said::kWhenCounted && n > 0);
}

void AppendCount(std::string& out, uint64_t n, const CountName& name) {
  out += ", ";
  out += std::to_string(n);
  out += ' ';
  out += n == 1 ? name.one : name.many;
}

}  // namespace

Tally::Tally(std::span<const CountName> names) {
  // Called only for its effect of adding the name at 0.
  for (const CountName& name : names) At(name.name);
}

uint64_t Tally::operator[](std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? 0 : counts_[it->second].second;
}

// The reference lasts only until another name is added, as the vector may then move its elements.
uint64_t& Tally::At(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return counts_[it->second].second;
  // The size before the append is the position the new entry gets, so this must precede
  // emplace_back.
  index_.emplace(std::string(name), counts_.size());
  return counts_.emplace_back(std::string(name), 0).second;
}

void Tally::CountKey(std::span<const std::string_view> names) {
  ++handled_;
  for (std::string_view name : names) ++At(name);
}

void Tally::Set(std::string_view name, uint64_t value) { At(name) = value; }

void Tally::Add(std::string_view name, uint64_t n) { At(name) += n; }

Tally& Tally::operator+=(const Tally& other) {
  handled_ += other.handled_;
  for (const auto& [name, n] : other.counts_) At(name) += n;
  return *this;
}

bool Tally::operator==(const Tally& other) const {
  if (handled_ != other.handled_) return false;
  const auto same = [](const Tally& a, const Tally& b) {
    return std::all_of(a.counts_.begin(), a.counts_.end(),
                       [&](const auto& count) { return b[count.first] == count.second; });
  };
  // One direction would miss names only the other side holds: {a: 1} matches {a: 1, b: 2} until b
  // is looked up in the first.
  return same(*this, other) && same(other, *this);
}

std::string CountsText(const Tally& tally, std::span<const CountName> names) {
  std::string out =
      std::to_string(tally.handled()) + (tally.handled() == 1 ? " key" : " keys") + " handled";
  for (const CountName& name : names) {
    const uint64_t n = tally[name.name];
    if (Said(name.in_summary, n)) AppendCount(out, n, name);
  }
  return out;
}

std::string ProgressCountsText(const Tally& tally, std::span<const CountName> names) {
  std::string out;
  for (const CountName& name : names) {
    const uint64_t n = tally[name.name];
    if (Said(name.in_progress, n)) AppendCount(out, n, name);
  }
  return out;
}

}  // namespace batch
