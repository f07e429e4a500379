/*
 * Checks the raw digests, in hexadecimal, against values made elsewhere, then the comparison on
 * equal, altered and shortened strings.
 */
#include "emulator/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace emulator {
namespace {

using platform::HexEncode;

// FIPS 180's "abc", RFC 2202's HMAC-SHA1 cases 2 and 3, and an empty key
// (printf '' | openssl dgst -sha1 -hmac '' -binary | xxd -p).
TEST(EmulatorDigest, KnownValues) {
  EXPECT_EQ(HexEncode(Sha1Of("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexEncode(Sha1Of("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  struct Case {
    std::string key;
    std::string text;
    const char* mac;
  };
  // The last row takes HmacSha1Of's branch for an empty key, which passes a non-null pointer.
  const Case cases[] = {
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(HexEncode(HmacSha1Of(c.key, c.text)), c.mac);
  }
}

TEST(EmulatorDigest, SameSecretComparesEveryByte) {
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_TRUE(SameSecret("signature", "signature"));
  // The lengths agree, so finding the different last byte is left to CRYPTO_memcmp.
  EXPECT_FALSE(SameSecret("signature", "signaturf"));
  // Nine bytes against eight: the length check answers first, so CRYPTO_memcmp never reads past
  // the shorter one.
  EXPECT_FALSE(SameSecret("signature", "signatur"));
  EXPECT_FALSE(SameSecret("", "s"));
}

}  // namespace
}  // namespace emulator
