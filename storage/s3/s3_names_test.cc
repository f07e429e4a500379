/*
 * Checks the key, query, ETag and time conversions against fixed strings and tick counts, refusals
 * included. The functions under test are pure, so the cases can run in any order.
 */
#include "storage/s3/s3_names.h"

#include <gtest/gtest.h>

namespace storage::s3 {
namespace {

TEST(S3Names, KeyPathEncodesAllButUnreservedBytesAndSlashes) {
  // "//lead" shows that repeated slashes are not merged, and the last key, which is not valid
  // UTF-8, that bytes are encoded one by one.
  const struct {
    std::string key;
    std::string path;
  } cases[] = {
      {"a/b.m3u8", "a/b.m3u8"},  {"a+b", "a%2Bb"},           {"a b", "a%20b"},
      {"é.m3u8", "%C3%A9.m3u8"}, {"x?y#z%", "x%3Fy%23z%25"}, {"~-._", "~-._"},
      {"a=b&c", "a%3Db%26c"},    {"//lead", "//lead"},       {std::string("\x01\xff", 2), "%01%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyPath(c.key), c.path) << c.key;
}

TEST(S3Names, CanonicalQuerySortsEncodedPairsAndKeepsEmptyValues) {
  // The pairs go in out of order; the "=" and "&" that join them stay bare, while a "/" inside a
  // value is encoded.
  EXPECT_EQ(CanonicalQuery({{"prefix", "a/b"},
                            {"max-keys", "1000"},
                            {"list-type", "2"},
                            {"continuation-token", "k+1 é"}}),
            "continuation-token=k%2B1%20%C3%A9&list-type=2&max-keys=1000&prefix=a%2Fb");
  EXPECT_EQ(CanonicalQuery({{"policy", ""}}), "policy=");
  EXPECT_EQ(CanonicalQuery({}), "");
}

TEST(S3Names, EtagForms) {
  EXPECT_EQ(UnquotedEtag("\"0cc175b9c0f1b6a831c399e269772661\""),
            "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(UnquotedEtag("0cc175b9c0f1b6a831c399e269772661"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(UnquotedEtag("\""), "\"");
  EXPECT_TRUE(IsMd5Etag("0cc175b9c0f1b6a831c399e269772661"));
  EXPECT_TRUE(IsMd5Etag("0CC175B9C0F1B6A831C399E269772661"));
  // This one fails on its length of 34, the next on its last character, g.
  EXPECT_FALSE(IsMd5Etag("0cc175b9c0f1b6a831c399e269772661-2"));
  EXPECT_FALSE(IsMd5Etag("0cc175b9c0f1b6a831c399e26977266g"));
  EXPECT_FALSE(IsMd5Etag(""));
}

TEST(S3Names, TimesInTicksSinceTheEpoch) {
  EXPECT_EQ(IsoTime("1970-01-01T00:00:01.000Z"), 10'000'000u);
  // The whole seconds are 1,799,110,923; the half adds 5,000,000 ticks.
  EXPECT_EQ(IsoTime("2027-01-05T01:02:03.5Z"), 17991109235000000u);
  EXPECT_EQ(IsoTime("2027-01-05T01:02:03Z"), 17991109230000000u);
  EXPECT_EQ(HttpTime("Tue, 05 Jan 2027 01:02:03 GMT"), 17991109230000000u);
  // In turn: empty, a blank for the T, month 13, no closing Z, a fraction without digits.
  for (const char* bad : {"", "2027-01-05 01:02:03Z", "2027-13-05T01:02:03Z", "2027-01-05T01:02:03",
                          "2027-01-05T01:02:03.xZ"}) {
    EXPECT_FALSE(IsoTime(bad)) << bad;
  }
  for (const char* bad : {"", "Tue, 05 Jab 2027 01:02:03 GMT", "Tue, 05 Jan 2027 01:02:03 UTC"}) {
    EXPECT_FALSE(HttpTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace storage::s3
