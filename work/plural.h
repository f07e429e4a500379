#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace work {

// A count with its noun, as the outcome lines say it: "1 line", "3 lines".
inline std::string Plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace work
