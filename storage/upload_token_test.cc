#include "storage/upload_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/crypto.h"

namespace storage {
namespace {

UploadPolicy Scope(std::string scope, uint32_t expiry) {
  UploadPolicy policy;
  policy.scope = std::move(scope);
  policy.deadline = expiry;
  return policy;
}

TEST(MakeUploadToken, MatchesIndependentlyComputedTokens) {
  static const struct {
    const char* name;
    Credentials credentials;
    UploadPolicy policy;
    uint32_t now;
    const char* token;
  } kCases[] = {
      // J='{"scope":"bucket:key","deadline":1700003600}'
      // E=$(printf '%s' "$J" | basenc --base64url -w0)
      // printf '%s' "$E" | openssl dgst -sha1 -hmac 'SK' -binary | basenc --base64url
      {"expiry 3600",
       {"AK", "SK"},
       Scope("bucket:key", 3600),
       1700000000,
       "AK:pFAB6CppPrQQxerhOIqCnCh8sew=:"
       "eyJzY29wZSI6ImJ1Y2tldDprZXkiLCJkZWFkbGluZSI6MTcwMDAwMzYwMH0="},
      // The same: an expiry of 0 means 3600 seconds.
      {"expiry 0",
       {"AK", "SK"},
       Scope("bucket:key", 0),
       1700000000,
       "AK:pFAB6CppPrQQxerhOIqCnCh8sew=:"
       "eyJzY29wZSI6ImJ1Y2tldDprZXkiLCJkZWFkbGluZSI6MTcwMDAwMzYwMH0="},
      // Empty keys: the token begins with ":".
      // printf '%s' "$E" | openssl dgst -sha1 -hmac '' -binary | basenc --base64url
      {"empty keys",
       {"", ""},
       Scope("bucket:key", 3600),
       1700000000,
       ":KJavL5ZrX-huvH90SwZYJCr2FQk=:"
       "eyJzY29wZSI6ImJ1Y2tldDprZXkiLCJkZWFkbGluZSI6MTcwMDAwMzYwMH0="},
      // 0xFFFFFF00 + 3600 wraps to 3344.
      // J='{"scope":"b:k","deadline":3344}'
      // printf '%s' "$E" | openssl dgst -sha1 -hmac 'secret' -binary | basenc --base64url
      {"wrapping deadline",
       {"ak", "secret"},
       Scope("b:k", 3600),
       0xFFFFFF00u,
       "ak:4NORw7xk-__PSmO6oHXvUMw5w3o=:eyJzY29wZSI6ImI6ayIsImRlYWRsaW5lIjozMzQ0fQ=="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const UploadPolicy before = c.policy;
    EXPECT_EQ(MakeUploadToken(c.credentials, c.policy, c.now), c.token);
    EXPECT_EQ(c.policy.deadline, before.deadline);  // the caller's record is untouched
  }
}

TEST(MakeUploadToken, FieldOffsetsAndPadding) {
  static const struct {
    std::string access_key;
    std::string scope;
    const char* padding;
  } kCases[] = {
      // {"scope":"<s>","deadline":1000003600} is 34 bytes + the scope's length.
      {"", "bb", ""},            // 36 bytes: no padding
      {"a", "b", "="},           // 35 bytes
      {"abcdefghij", "", "=="},  // 34 bytes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.access_key + "|" + c.scope);
    const size_t n = c.access_key.size();
    const std::string token =
        MakeUploadToken({c.access_key, "secret"}, Scope(c.scope, 3600), 1000000000);
    const size_t json_length = 34 + c.scope.size();
    ASSERT_EQ(token.size(), n + 30 + 4 * ((json_length + 2) / 3));
    EXPECT_EQ(token.substr(0, n), c.access_key);
    EXPECT_EQ(token.find(':'), n);
    EXPECT_EQ(token.find(':', n + 1), n + 29);
    EXPECT_EQ(token[n + 28], '=');
    const std::string encoded = token.substr(n + 30);
    const std::string padding = encoded.substr(encoded.find_last_not_of('=') + 1);
    EXPECT_EQ(padding, c.padding);
    const auto json = platform::Base64UrlDecode(encoded);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "{\"scope\":\"" + c.scope + "\",\"deadline\":1000003600}");
    // The signature covers the encoded policy, not the raw JSON.
    EXPECT_EQ(token.substr(n + 1, 28),
              platform::Base64UrlEncode(platform::HmacSha1("secret", encoded)));
  }
}

TEST(MakeUploadToken, DeadlineIsNowPlusExpiry) {
  const auto now = [] {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  for (uint32_t expiry : {0u, 3600u}) {
    SCOPED_TRACE(expiry);
    const uint32_t before = now();
    const std::string token = MakeUploadToken({"AK", "SK"}, Scope("b:k", expiry));
    const uint32_t after = now();
    const std::string json = platform::Base64UrlDecode(token.substr(2 + 30)).value_or("");
    const std::string prefix = "{\"scope\":\"b:k\",\"deadline\":";
    ASSERT_TRUE(json.starts_with(prefix)) << json;
    const uint32_t deadline = static_cast<uint32_t>(
        std::stoul(json.substr(prefix.size(), json.size() - prefix.size() - 1)));
    EXPECT_GE(deadline, before + 3600);
    EXPECT_LE(deadline, after + 3600);
  }
}

}  // namespace
}  // namespace storage
