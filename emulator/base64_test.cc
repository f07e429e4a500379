#include "emulator/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace emulator {
namespace {

// RFC 4648's vectors, and bytes whose digits are the two that differ from
// standard Base64 (printf '\xfb\xff\xbf' | base64 gives "+/+/").
TEST(EmulatorBase64, EncodesAndDecodesBack) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},
      {std::string("\0\0", 2), "AAA="},
      {"demo:a.m3u8", "ZGVtbzphLm0zdTg="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64Url(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64Url(c.text), c.bytes);
  }
}

TEST(EmulatorBase64, RefusesWhatIsNotPaddedUrlSafeBase64) {
  for (const char* text : {"Zg", "Zm9", "Zm9vY", "+/+/", "Zm9v Yg==", "Z===", "====", "Zg=a",
                           "Zg==Zm8=", "=Zg=", "Zm9\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeBase64Url(text), std::nullopt);
  }
}

}  // namespace
}  // namespace emulator
