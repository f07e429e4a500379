#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

// A request target split the way a URL parser stores it.
struct Target {
  std::string path;  // percent-escapes resolved
  std::string raw_query;
};

// nullopt for a "%" that does not begin a percent sequence, or a target that
// is not a path.
std::optional<Target> ParseTarget(std::string_view target);

// The name=value pairs of a raw query, in order, each side percent-decoded
// with "+" read as a blank, as a form-encoded query is read; a pair without
// "=" has an empty value. nullopt for a broken percent sequence.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(
    std::string_view raw_query);

}  // namespace emulator
