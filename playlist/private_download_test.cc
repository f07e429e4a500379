#include "playlist/private_download.h"

#include <string>

#include "gtest/gtest.h"

namespace playlist {
namespace {

// The signatures were computed apart from this code, with
//   printf '%s' "$text" | openssl dgst -sha1 -hmac "$secret" -binary | base64 | tr '+/' '-_'
// over the text before "&token=".
TEST(SignedDownloadAddressTest, AppendsDeadlineAndTokenLast) {
  const struct {
    const char* address;
    const char* access_key;
    const char* secret_key;
    int64_t deadline;
    const char* want;
  } cases[] = {
      {"http://cdn1/a.m3u8", "ak-1", "sk-0123456789", 1700000000,
       "http://cdn1/a.m3u8?e=1700000000&token=ak-1:Awp2HihdlMWd4g366O8v7yPyBD4="},
      {"https://cdn1:8443/live/a%20b.m3u8?v=2", "AK_x.y~z", "sk-0123456789", 1893456000,
       "https://cdn1:8443/live/a%20b.m3u8?v=2&e=1893456000&token=AK_x.y~z:"
       "Soo9-DhkEqwByu1bAgbbSEp1NLo="},
      // A "?" with nothing after it is a query all the same.
      {"http://cdn1/a.m3u8?", "ak", "sk-0123456789", 0,
       "http://cdn1/a.m3u8?&e=0&token=ak:vWf-Ew2cLgL02nZFIsQMeIq-xmk="},
      // A fragment is never sent, so it is neither signed nor kept.
      {"http://cdn1/k.m3u8#part", "ak", "", 1700003600,
       "http://cdn1/k.m3u8?e=1700003600&token=ak:y1uC6m-pTsWUg5HB6QLIToFga1I="},
      // A key with bytes that would end the parameter or the address is
      // percent-encoded; the signature does not cover the token.
      {"http://cdn1/a.m3u8", "a&b c#", "sk-0123456789", 1700000000,
       "http://cdn1/a.m3u8?e=1700000000&token=a%26b%20c%23:Awp2HihdlMWd4g366O8v7yPyBD4="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string signed_address =
        SignedDownloadAddress(c.address, c.access_key, c.secret_key, c.deadline);
    EXPECT_EQ(signed_address, c.want);
    // Shown anywhere, the address keeps all but its token.
    const std::string want(c.want);
    EXPECT_EQ(HideDownloadTokens(signed_address),
              want.substr(0, want.find("&token=")) + "&token=***");
  }
}

TEST(HideDownloadTokensTest, HidesEachTokenValue) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"Get http://cdn1/a.m3u8?e=1700000000&token=ak-1:Awp2HihdlMWd4g366O8v7yPyBD4=: 401 "
       "Unauthorized",
       "Get http://cdn1/a.m3u8?e=1700000000&token=***: 401 Unauthorized"},
      {"{\"address\":\"http://c/a?e=1&token=ak:c2ln\"}",
       "{\"address\":\"http://c/a?e=1&token=***\"}"},
      {"http://c/a?token=ak:sig&z=1", "http://c/a?token=***&z=1"},
      {"http://c/a?token=ak:sig#f", "http://c/a?token=***#f"},
      {"http://c/a?token=ak:sig stopped", "http://c/a?token=*** stopped"},
      {"the address ends in token=ak:sig.", "the address ends in token=***."},
      {"token=ak%20x:sig", "token=***"},
      {"a?e=1&token=one:A= and b?e=2&token=two:B=", "a?e=1&token=*** and b?e=2&token=***"},
      {"TOKEN=ak:sig", "TOKEN=***"},
      // Inside another address, percent-encoded.
      {"Get http://c/login?next=http%3A%2F%2Fc%2Fa%3Fe%3D1%26token%3Dak%3Asig%3D&x=1: 302",
       "Get http://c/login?next=http%3A%2F%2Fc%2Fa%3Fe%3D1%26token%3D***&x=1: 302"},
      // Nothing to hide.
      {"token=&x=1", "token=&x=1"},
      {"token=", "token="},
      {"tokens", "tokens"},
      {"Get http://cdn1/a.m3u8: 404 Not Found", "Get http://cdn1/a.m3u8: 404 Not Found"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HideDownloadTokens(c.text), c.want);
  }
}

}  // namespace
}  // namespace playlist
