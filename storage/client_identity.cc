#include "storage/client_identity.h"

#include <algorithm>

namespace storage {
namespace {

// Lower case with blanks dropped: build names such as "GNU 12.2.0" become one
// token.
std::string Token(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::string& Identity() {
  static std::string identity = MakeClientIdentity("");
  return identity;
}

bool IsAppNameChar(char c) {
  // ASCII only, whatever the locale says a letter is.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ' ';
}

}  // namespace

std::string MakeClientIdentity(std::string_view app_name) {
  std::string out = "unhost-storage/7.0.5 (";
  out += Token(UNHOST_SYSTEM_NAME);
  out += "; ";
  out += Token(UNHOST_SYSTEM_PROCESSOR);
  out += "; ";
  out += app_name;
  out += ") ";
  out += Token(UNHOST_COMPILER);
  return out;
}

const std::string& ClientIdentity() { return Identity(); }

platform::Status SetClientAppName(std::string_view app_name) {
  if (!std::all_of(app_name.begin(), app_name.end(), IsAppNameChar)) {
    return platform::Fail("invalid argument: app name \"" + std::string(app_name) +
                          "\" may hold only letters, digits, \"_\", \"-\", \".\" and blanks");
  }
  Identity() = MakeClientIdentity(app_name);
  return {};
}

}  // namespace storage
