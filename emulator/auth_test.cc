/*
 * Checks management signatures and upload tokens against signatures computed beforehand with
 * openssl, so the expected values do not depend on the emulator's own HMAC and Base64 code. Each
 * test walks a table of cases that mostly differ from a good one in a single respect, and the
 * upload cases also pin the refusal's text and status. The time is passed in, so the results do
 * not depend on the clock.
 */
#include "emulator/auth.h"

#include <gtest/gtest.h>

#include <string>

namespace emulator {
namespace {

// The signatures below were made with this secret key; changing it means computing them all again.
const Account kAccount{"AK", "SK"};

TEST(ManagementAuthorization, SigningTextAndSignature) {
  struct Text {
    const char* name;
    const char* path;
    const char* query;
    const char* content_type;
    const char* body;
    const char* text;
  };
  // The body counts only for the exact form type. A parameter after the type, as in the fourth
  // case, is enough to leave it out.
  const Text texts[] = {
      {"path only", "/copy/a/b", "", "", "ignored", "/copy/a/b\n"},
      {"query", "/copy/a/b", "x=1", "", "", "/copy/a/b?x=1\n"},
      {"form body", "/copy/a/b", "x=1", "application/x-www-form-urlencoded", "body=2",
       "/copy/a/b?x=1\nbody=2"},
      {"form type with a parameter", "/copy/a/b", "", "application/x-www-form-urlencoded; q",
       "body=2", "/copy/a/b\n"},
      {"other body", "/copy/a/b", "", "application/json", "{}", "/copy/a/b\n"},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(ManagementSigningText(t.path, t.query, t.content_type, t.body), t.text);
  }

  // printf 'TEXT' | openssl dgst -sha1 -hmac SK -binary | base64 | tr '+/' '-_'
  const std::string copy = "/copy/ZGVtbzphLm0zdTg=/YmFrOmEubTN1OA==\n";
  const std::string form = "/copy/a/b?x=1\nbody=2";
  struct Check {
    const char* name;
    std::string authorization;
    std::string text;
    bool granted;
  };
  // The refusals reuse a good signature with one thing changed: the text, the access key, the
  // scheme or the signature itself. The signature is compared as text, so the one without its
  // final "=" is refused as well.
  const Check checks[] = {
      {"good", "QBox AK:WMeujvvKBFIJIMBMvAUP9Ar_Hws=", copy, true},
      {"good, with a form body", "QBox AK:wXGGnbQ7n0uvDHIlIB3N9mYlI3A=", form, true},
      {"another text", "QBox AK:WMeujvvKBFIJIMBMvAUP9Ar_Hws=", form, false},
      {"other access key", "QBox AK2:WMeujvvKBFIJIMBMvAUP9Ar_Hws=", copy, false},
      {"signature cut short", "QBox AK:WMeujvvKBFIJIMBMvAUP9Ar_Hws", copy, false},
      {"signature one byte off", "QBox AK:WMeujvvKBFIJIMBMvAUP9Ar_Hwt=", copy, false},
      {"other scheme", "Qbox AK:WMeujvvKBFIJIMBMvAUP9Ar_Hws=", copy, false},
      {"no colon", "QBox AKWMeujvvKBFIJIMBMvAUP9Ar_Hws=", copy, false},
      {"empty", "", copy, false},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyManagementAuthorization(c.authorization, c.text, kAccount), c.granted);
  }
}

// Policies: printf %s JSON | base64 | tr '+/' '-_'; signatures:
// printf %s POLICY | openssl dgst -sha1 -hmac SK -binary | base64 | tr '+/' '-_'
// (-hmac other for the wrong key).
TEST(UploadAuthorization, TokensAndScopes) {
  // {"scope":"demo:a.m3u8","deadline":4294967295}
  const std::string a_policy = "eyJzY29wZSI6ImRlbW86YS5tM3U4IiwiZGVhZGxpbmUiOjQyOTQ5NjcyOTV9";
  // The policy is kept apart from its token so that later cases can join it to a signature made
  // with another key. The deadline is the largest unsigned 32-bit number, so expiry plays no part
  // in these cases.
  const std::string a = "AK:fusDbchvG9S-0Ti-1s1yVdjclyM=:" + a_policy;
  // {"scope":"demo:b.m3u8","deadline":4294967295}
  const std::string b_policy = "eyJzY29wZSI6ImRlbW86Yi5tM3U4IiwiZGVhZGxpbmUiOjQyOTQ5NjcyOTV9";
  // {"scope":"demo:a.m3u8","deadline":1700000000}
  const std::string dated =
      "AK:yC5o779eyuHoOdVLbiD33BeC5b8=:"
      "eyJzY29wZSI6ImRlbW86YS5tM3U4IiwiZGVhZGxpbmUiOjE3MDAwMDAwMDB9";
  // {"scope":"other","deadline":4294967295}
  const std::string other_bucket =
      "AK:y9kmU0QBTrnvXECNEd1h9h3iclU=:eyJzY29wZSI6Im90aGVyIiwiZGVhZGxpbmUiOjQyOTQ5NjcyOTV9";
  // {"deadline":4294967295} and ["demo"]
  const std::string no_scope = "AK:70CP1J4ShMKdz2hjFG_yfxtzSWs=:eyJkZWFkbGluZSI6NDI5NDk2NzI5NX0=";
  // This token and the one before it are properly signed, so they get past the signature check and
  // are refused for what their policies hold.
  const std::string array = "AK:qGq88lMOJfyzm8PbFSpOr4uNk5I=:WyJkZW1vIl0=";
  // The signature fits this text too, which lets the token reach the decoder. That refuses it for
  // its length alone: 10 characters are not a multiple of 4.
  const std::string not_base64 = "AK:otTajCXVQjgP_kGSHWtj-GdiaF4=:not*base64";

  // The same second as the deadline in the dated token, so kNow tests the last valid moment and
  // kNow + 1 the first expired one.
  constexpr int64_t kNow = 1700000000;
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> form_key;
    int64_t now;
    // The target, "bucket/key", or the refusal's status and text.
    const char* target;
    // Zero, the default, marks a case that must succeed and makes target read as "bucket/key";
    // another value makes target the expected error text.
    int status = 0;
  };
  // The expected text also fixes the order of the checks. The "AK2" token would fail on its
  // signature only after its access key, so the access key is what the message names. With two
  // fields, the one colon is taken as the policy's and no second is found before it.
  const Case cases[] = {
      {"good", a, "a.m3u8", kNow, "demo/a.m3u8"},
      {"good, the key from the scope", a, std::nullopt, kNow, "demo/a.m3u8"},
      {"the last second of the deadline", dated, "a.m3u8", kNow, "demo/a.m3u8"},
      {"expired deadline", dated, "a.m3u8", kNow + 1, "token expired", 401},
      {"wrong secret key", "AK:UuAYfMQGL1KqQpg3j6vj99EDNyA=:" + a_policy, "a.m3u8", kNow,
       "bad token signature", 401},
      {"unknown access key", "AK2:fusDbchvG9S-0Ti-1s1yVdjclyM=:" + a_policy, "a.m3u8", kNow,
       "unknown access key", 401},
      {"tampered policy", "AK:fusDbchvG9S-0Ti-1s1yVdjclyM=:" + b_policy, "b.m3u8", kNow,
       "bad token signature", 401},
      {"scope for another key", a, "b.m3u8", kNow, "key does not match the scope", 401},
      {"scope for another bucket", other_bucket, "a.m3u8", kNow, "other/a.m3u8"},
      {"bucket scope, no key", other_bucket, std::nullopt, kNow,
       "no key: the form has none and the scope names only a bucket", 400},
      {"policy without a scope", no_scope, "a.m3u8", kNow, "policy has no scope", 401},
      {"policy not an object", array, "a.m3u8", kNow, "policy is not an object", 401},
      {"policy not Base64", not_base64, "a.m3u8", kNow, "policy is not URL-safe Base64", 401},
      {"two fields", "AK:" + a_policy, "a.m3u8", kNow, "token has not three fields", 401},
      {"one field", a_policy, "a.m3u8", kNow, "token has not three fields", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = AuthorizeUpload(c.token, c.form_key, c.now, kAccount);
    if (c.status == 0) {
      // A failed ASSERT leaves the whole test, so later cases do not run; it also keeps the next
      // line from reading a target that is not there.
      ASSERT_TRUE(target) << target.error().text;
      EXPECT_EQ(target->bucket + "/" + target->key, c.target);
    } else {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().text, c.target);
      EXPECT_EQ(target.error().status, c.status);
    }
  }
}

}  // namespace
}  // namespace emulator
