#include "storage/client_identity.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace storage {
namespace {

TEST(ClientIdentity, NamesClientVersionAndBuild) {
  const std::string& identity = ClientIdentity();
  EXPECT_TRUE(std::regex_match(identity,
                               std::regex(R"(unhost-storage/7\.0\.5 \([a-z0-9_]+; [a-z0-9_]+; \) )"
                                          R"([a-z0-9_.+-]+)")))
      << identity;
  EXPECT_EQ(identity, MakeClientIdentity(""));
}

TEST(ClientIdentity, AppNameAcceptsOnlyPlainCharacters) {
  const std::string before = ClientIdentity();
  static const char* kRefused[] = {"a/b", "tab\there", "semi;colon", "paren)", "caf\xc3\xa9"};
  for (const char* name : kRefused) {
    SCOPED_TRACE(name);
    auto set = SetClientAppName(name);
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().text.starts_with("invalid argument")) << set.error().text;
    EXPECT_EQ(ClientIdentity(), before);
  }

  ASSERT_TRUE(SetClientAppName("My App_1.0-x"));
  const std::string prefix = before.substr(0, before.find(") "));
  EXPECT_EQ(ClientIdentity(), prefix + "My App_1.0-x" + before.substr(prefix.size()));
  ASSERT_TRUE(SetClientAppName(""));
  EXPECT_EQ(ClientIdentity(), before);
}

}  // namespace
}  // namespace storage
