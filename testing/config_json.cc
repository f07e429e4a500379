/*
 * Appends the members to one string as they come, so a name given twice appears twice.
 */
#include "testing/config_json.h"

#include "platform/json_writer.h"

namespace testing_support {

std::string ConfigJson(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // A size of 1 is the brace alone: no comma before the first member.
    if (out.size() > 1) out += ',';
    platform::json::AppendString(out, name);
    out += ':';
    platform::json::AppendString(out, value);
  }
  out += '}';
  return out;
}

}  // namespace testing_support
