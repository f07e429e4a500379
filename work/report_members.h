/*
 * Builds a JSON object's text member by member, each with a leading comma, so the result must
 * follow a member already written.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_writer.h"

namespace work {

// Appends ,"name":value to a report line's members.
inline void AppendMember(std::string& out, std::string_view name, uint64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

// Only the text goes through the JSON writer; the name is copied as it is and must need no
// escaping.
inline void AppendMember(std::string& out, std::string_view name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  platform::json::AppendString(out, text);
}

}  // namespace work
