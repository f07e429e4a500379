/*
 * Checks Base64Encode against a table covering every padding length, an embedded NUL and the
 * digits that differ from the URL-safe alphabet.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace platform {
namespace {

using namespace std::string_literals;

TEST(Base64EncodeTest, UsesTheStandardAlphabetWithPadding) {
  const struct {
    std::string bytes;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {"\0\xff\x80"s, "AP+A"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its expected text, as the loop shares one EXPECT.
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
  }
}

}  // namespace
}  // namespace platform
