/*
 * Tests the reader through its public function alone. Two tables cover accepted texts with the
 * members they yield, and refused texts with their exact error; a last test feeds it what the
 * storage code writes. SCOPED_TRACE names the failing entry, since all entries of a table share
 * the same assertions.
 */
#include "emulator/upload_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/upload_policy.h"

namespace emulator {
namespace {

TEST(EmulatorUploadPolicy, ReadsTheMembersItActsOn) {
  struct Case {
    const char* name;
    std::string json;
    const char* scope;
    uint32_t deadline;
    uint32_t insert_only;
  };
  const Case cases[] = {
      {"the tool's form", R"({"scope":"demo:a.m3u8","deadline":1700000000,"insertOnly":1})",
       "demo:a.m3u8", 1700000000, 1},
      {"blanks everywhere", " \t\r\n{ \"scope\" : \"demo\" ,\n\"deadline\" : 0 } \n", "demo", 0, 0},
      {"the largest deadline", R"({"scope":"b","deadline":4294967295})", "b", 4294967295u, 0},
      {"escapes", R"({"scope":"b:\"\\\/\b\f\n\r\t\u003c\u00e9\u2028"})",
       "b:\"\\/\b\f\n\r\t<\xc3\xa9\xe2\x80\xa8", 0, 0},
      {"a surrogate pair", R"({"scope":"b:\ud83d\ude00"})", "b:\xf0\x9f\x98\x80", 0, 0},
      {"lone surrogates", R"({"scope":"b:\ud83d.\ude00\ud83d\u0041"})",
       "b:\xef\xbf\xbd.\xef\xbf\xbd\xef\xbf\xbd"
       "A",
       0, 0},
      {"raw UTF-8", "{\"scope\":\"b:\xc3\xa9\xf0\x9f\x98\x80\"}", "b:\xc3\xa9\xf0\x9f\x98\x80", 0,
       0},
      {"the last of a repeated member", R"({"scope":"a","scope":"b","deadline":1,"deadline":2})",
       "b", 2, 0},
      {"null leaves a member unset", R"({"scope":"b","scope":null,"insertOnly":null})", "b", 0, 0},
      {"other members of any value",
       R"({"fsizeLimit":-1.5e+3,"x":[{"y":[true,false,null]},"s",0],"scope":"b","z":{}})", "b", 0,
       0},
      {"an empty object", "{}", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto policy = ReadUploadPolicy(c.json);
    // Has to be fatal: the checks below dereference the result, which holds no policy on failure.
    ASSERT_TRUE(policy) << policy.error().text;
    EXPECT_EQ(policy->scope, c.scope);
    EXPECT_EQ(policy->deadline, c.deadline);
    EXPECT_EQ(policy->insert_only, c.insert_only);
  }
}

// The full message is compared, so a change of wording or of the reported position in the reader
// fails here.
TEST(EmulatorUploadPolicy, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string json;
    const char* error;
  };
  // Offsets count bytes from 0 and show where the reader stood when it gave up. In {"scope":"b\x"}
  // the backslash is byte 11 and the x byte 12; the reader has already stepped past the x, hence
  // 13. A bad UTF-8 sequence is reported at its first byte, here 11, right after the b.
  const Case cases[] = {
      {"", "policy is not an object"},
      {R"(["demo"])", "policy is not an object"},
      {"null", "policy is not an object"},
      {R"({"scope":"b"} {})", "policy has more after its object"},
      {R"({"scope":"b",})", "policy is not JSON (at byte 13)"},
      {R"({"scope":"b")", "policy is not JSON (at byte 12)"},
      {R"({'scope':"b"})", "policy is not JSON (at byte 1)"},
      {R"({"scope":"b\x"})", "policy is not JSON (at byte 13)"},
      {R"({"scope":"b\u12"})", "policy is not JSON (at byte 13)"},
      {"{\"scope\":\"b\tc\"}", "policy is not JSON (at byte 11)"},
      {"{\"scope\":\"b\xff\"}", "policy is not UTF-8 (at byte 11)"},
      {"{\"scope\":\"b\xc0\xaf\"}", "policy is not UTF-8 (at byte 11)"},
      {"{\"scope\":\"b\xed\xa0\x80\"}", "policy is not UTF-8 (at byte 11)"},
      {R"({"scope":1})", "policy's scope is not a string"},
      {R"({"deadline":"1"})", "policy is not JSON (at byte 12)"},
      {R"({"deadline":-1})", "policy's deadline is not a whole number from 0 to 4294967295"},
      {R"({"deadline":1.5})", "policy's deadline is not a whole number from 0 to 4294967295"},
      {R"({"deadline":1e3})", "policy's deadline is not a whole number from 0 to 4294967295"},
      {R"({"insertOnly":4294967296})",
       "policy's insertOnly is not a whole number from 0 to 4294967295"},
      {R"({"deadline":01})", "policy is not JSON (at byte 13)"},
      {R"({"x":1.})", "policy is not JSON (at byte 7)"},
      {R"({"x":tru})", "policy is not JSON (at byte 5)"},
      {R"({"x":[1 2]})", "policy is not JSON (at byte 8)"},
      {"{\"x\":" + std::string(65, '[') + std::string(65, ']') + "}",
       "policy is nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto policy = ReadUploadPolicy(c.json);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().text, c.error);
  }
}

// What the tool writes for the keys that its JSON escapes most is read back
// as the same key.
TEST(EmulatorUploadPolicy, ReadsThePoliciesTheToolWrites) {
  // The third key ends in control bytes, which the reader refuses when they stand raw in a string,
  // so that case passes only if the writer escapes them. The fourth has U+2028 and the last a
  // character beyond U+FFFF, which may arrive raw or as escapes; both forms decode to the same
  // bytes.
  for (const char* key : {"a.m3u8", "q\"uote\\back/slash", "<&>\t\n\x01",
                          "caf\xc3\xa9 \xe2\x80\xa8", "\xf0\x9f\x98\x80"}) {
    SCOPED_TRACE(key);
    storage::UploadPolicy written;
    written.scope = std::string("demo:") + key;
    written.deadline = 1700000000;
    written.insert_only = 1;
    // Two separate types named UploadPolicy meet here, one from storage that is written and one
    // from the emulator that is read, so the fields are compared one by one.
    const auto policy = ReadUploadPolicy(storage::UploadPolicyJson(written));
    ASSERT_TRUE(policy) << policy.error().text;
    EXPECT_EQ(policy->scope, written.scope);
    EXPECT_EQ(policy->deadline, 1700000000u);
    EXPECT_EQ(policy->insert_only, 1u);
  }
}

}  // namespace
}  // namespace emulator
