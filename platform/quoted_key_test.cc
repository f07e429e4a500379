#include "platform/quoted_key.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(QuoteKeyTest, ShowsEveryByteOnOneLine) {
  const struct {
    std::string key;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"live/ch 1/index.m3u8", R"("live/ch 1/index.m3u8")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"key\r", R"("key\r")"},
      {"\0\x01\x1b[2J\x1f\x7f"s, R"("\x00\x01\x1b[2J\x1f\x7f")"},
      // Valid UTF-8 of each length stays as it is.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC\""},
      // Invalid: a lone continuation byte, a lead byte cut short at the end,
      // one followed by ASCII, overlong forms, a surrogate, above U+10FFFF.
      {"\x80", R"("\x80")"},
      {"a\xE2\x82", R"("a\xe2\x82")"},
      {"\xC3("s, R"("\xc3(")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xFF\xFE", R"("\xff\xfe")"},
      // A bad byte does not swallow the valid sequence after it.
      {"\xE2\xC3\xA9", "\"\\xe2\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(QuoteKey(c.key), c.quoted);
  }
}

}  // namespace
}  // namespace platform
