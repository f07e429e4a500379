#include "storage/client_identity.h"

#include <string_view>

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

std::string MakeIdentity() {
  std::string out = "unhost-storage/7.0.5 (";
  out += Token(UNHOST_SYSTEM_NAME);
  out += "; ";
  out += Token(UNHOST_SYSTEM_PROCESSOR);
  out += "; ) ";
  out += Token(UNHOST_COMPILER);
  return out;
}

}  // namespace

const std::string& ClientIdentity() {
  static const std::string identity = MakeIdentity();
  return identity;
}

}  // namespace storage
