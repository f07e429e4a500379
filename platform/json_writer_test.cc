#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

TEST(JsonWriter, EscapesTextAsTheServiceDoes) {
  static const struct {
    std::string in;
    std::string out;  // without the surrounding quotes
  } kCases[] = {
      {"bucket:dir/file name.m3u8", "bucket:dir/file name.m3u8"},
      {"", ""},
      {"a<b>c&d", "a\\u003cb\\u003ec\\u0026d"},
      {"q\"b\\s/", "q\\\"b\\\\s/"},
      {"\t\n\r", "\\t\\n\\r"},
      {std::string("\x00\x01\x08\x0b\x0c\x1f", 6), "\\u0000\\u0001\\u0008\\u000b\\u000c\\u001f"},
      {"~\x7f", "~\x7f"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "a\\u2028b\\u2029c"},
      {"\xe2\x80\xaa", "\xe2\x80\xaa"},  // U+202A is copied
      // One replacement per byte that begins no valid sequence.
      {"\xff", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xc3", "\\ufffd"},                                   // cut short at the end
      {"\xe2\x82x", "\\ufffd\\ufffdx"},                      // cut short before a letter
      {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},             // overlong three-byte form
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xf5\x80", "\\ufffd\\ufffd"},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},  // U+FFFF, U+10FFFF
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"");
  }
}

}  // namespace
}  // namespace platform::json
