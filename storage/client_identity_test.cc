#include "storage/client_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace storage {
namespace {

// A build name as it stands in the identity: lower case, no blanks, not empty.
bool IsToken(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == ';' || c == ')' || (c >= 'A' && c <= 'Z');
  });
}

TEST(ClientIdentity, NamesClientVersionAndBuild) {
  const std::string& identity = ClientIdentity();
  SCOPED_TRACE(identity);
  const std::string_view head = "unhost-storage/7.0.5 (";
  ASSERT_TRUE(identity.starts_with(head));
  std::string_view rest = std::string_view(identity).substr(head.size());
  const size_t first = rest.find("; ");
  ASSERT_NE(first, std::string_view::npos);
  EXPECT_TRUE(IsToken(rest.substr(0, first)));  // operating system
  rest.remove_prefix(first + 2);
  const size_t second = rest.find("; ) ");  // the empty application name
  ASSERT_NE(second, std::string_view::npos);
  EXPECT_TRUE(IsToken(rest.substr(0, second)));   // architecture
  EXPECT_TRUE(IsToken(rest.substr(second + 4)));  // run-time token
}

}  // namespace
}  // namespace storage
