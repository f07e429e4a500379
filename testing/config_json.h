#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A configuration file's text: one JSON object with the members in the order
// given, each value a string literal escaped by the project's JSON writer, so
// that any bytes (quotes, backslashes, a NUL) reach the reader as they are.
std::string ConfigJson(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace testing_support
