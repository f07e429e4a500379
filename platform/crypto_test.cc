#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

// The digests come from the openssl command line, for instance
//   printf %s DATA | openssl dgst -sha1 -hmac KEY -hex
//   printf %s DATA | openssl dgst -sha1 -mac HMAC -macopt hexkey:HEX -hex
//   printf %s DATA | openssl dgst -sha1 -hex
TEST(Crypto, HmacSha1AndSha1MatchOpenssl) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* hex;
  };
  const Case hmacs[] = {
      {"text", "key", "The quick brown fox jumps over the lazy dog",
       "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"},
      {"empty key and data", "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
      // Longer than SHA-1's 64-byte block: the key is hashed first.
      {"80-byte key", std::string(80, 'a'), "data", "5b60615628e94a2235432985c54e78f8c0b8b3bf"},
      // Exactly one block: padded with nothing, not hashed.
      {"64-byte key", std::string(64, 'k'), "data", "fd6ac0544a139c8a65af3b45cd347d1f8d6fc5c2"},
      // Data over several blocks: "0123456789" twenty times.
      {"200 bytes of data", "key",
       [] {
         std::string data;
         for (int i = 0; i < 20; ++i) data += "0123456789";
         return data;
       }(),
       "4907741d6cd601ce96f4378a622f3242ba1bf89a"},
      // hexkey:6b00ff: the key's NUL does not end it.
      {"key with a NUL", "k\0\xff"s, "data", "a06c0cc46f5e503fa9b97422f3c4b4147281a702"},
  };
  for (const Case& c : hmacs) {
    SCOPED_TRACE(c.name);
    const std::string digest = HmacSha1(c.key, c.data);
    EXPECT_EQ(digest.size(), 20u);
    EXPECT_EQ(HexEncode(digest), c.hex);
  }
  EXPECT_EQ(HexEncode(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexEncode(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// printf %s BYTES | openssl base64 -A | tr '+/' '-_'
TEST(Crypto, Base64UrlBothWays) {
  // The standard alphabet (Base64Encode, for reports) differs only in its
  // last two digits: printf %s BYTES | openssl base64 -A
  struct Case {
    std::string bytes;
    const char* text;
    const char* standard;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "-_8=", "+/8="},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
      {"\0\xfb\xef\xbe"s, "APvvvg==", "APvvvg=="},  // a NUL and every high digit
      {"\0\xff\x80"s, "AP-A", "AP+A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    EXPECT_EQ(Base64UrlDecode(c.text), c.bytes);
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
  }
}

TEST(Crypto, Base64UrlDecodeRefusesWhatIsNotPaddedUrlSafeBase64) {
  const char* const refused[] = {
      "Zg",        // padding left out
      "Zg=",       // a length not a multiple of four
      "+/8=",      // the standard alphabet's digits
      "Zm9v\n",    // a line break
      "Zm 9",      // a space
      "Z===",      // padding where a digit must stand
      "Zg==Zm9v",  // padding before the end
      "Zm=v",      // a digit after padding
      "Zm9v====",  // a quantum of padding only
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64UrlDecode(text), std::nullopt);
  }
}

TEST(Crypto, HexAndConstantTimeEqual) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode("\0\x09\x10\xab\xff"s), "000910abff");

  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("a\0b"s, "a\0b"s));
  EXPECT_FALSE(ConstantTimeEqual("a\0b"s, "a\0c"s));  // past a NUL
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));       // a prefix
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

}  // namespace
}  // namespace platform
