/*
 * Tests ParseObjectStat on literal answers, without a server. One table lists answers that must be
 * read and the values expected, the other lists refusals with their exact wording. StatObject is
 * not exercised here.
 */
#include "storage/object_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

TEST(ParseObjectStat, ReadsTheServiceAnswer) {
  // The second row has a size of 0, which must count as present. The third holds
  // 18446744073709551615, the largest uint64_t, which a detour through a double would not keep
  // exact; its null "putTime" leaves the default 0.
  static const struct {
    const char* answer;
    ObjectStat stat;
  } kCases[] = {
      {R"({"fsize":51,"hash":"FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH","mimeType":"application/x-mpegurl",)"
       R"("putTime":17000000000000000})",
       {51, "FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH", "application/x-mpegurl", 17000000000000000}},
      // Members in any order, unknown ones skipped, the optional ones missing.
      {R"( {"type":0,"hash":"Fto5o-5ea0sNMlW_75VgGJCv2AcJ","md5":"x","fsize":0} )",
       {0, "Fto5o-5ea0sNMlW_75VgGJCv2AcJ", "", 0}},
      {R"({"fsize":18446744073709551615,"hash":"h","putTime":null})",
       {18446744073709551615u, "h", "", 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    const auto stat = ParseObjectStat(c.answer);
    ASSERT_TRUE(stat) << stat.error().text;
    EXPECT_EQ(*stat, c.stat);
  }
}

TEST(ParseObjectStat, RefusesWhatIsNotAStatAnswer) {
  // A null "fsize" is treated as missing, and so is an empty hash. The number 1.5e3 is refused
  // although it equals 1500, because an integer field takes no fraction or exponent. A syntax
  // error is reported as the reader words it, behind the common prefix.
  static const struct {
    const char* answer;
    const char* text;  // after "unexpected stat answer: "
  } kCases[] = {
      {"", "it is empty"},
      {"null", "it is null, not an object"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {R"({"fsize":5,"hash":"h")", "unexpected EOF"},
      {R"({"hash":"h"})", R"(it has no "fsize")"},
      {R"({"fsize":null,"hash":"h"})", R"(it has no "fsize")"},
      {R"({"fsize":5})", R"(it has no "hash")"},
      {R"({"fsize":5,"hash":""})", R"(it has no "hash")"},
      {R"([{"fsize":5,"hash":"h"}])",
       "json: cannot unmarshal array into value of type storage.ObjectStat"},
      {R"({"fsize":-1,"hash":"h"})",
       "json: cannot unmarshal number -1 into storage.ObjectStat field fsize of type uint64"},
      {R"({"fsize":1.5e3,"hash":"h"})",
       "json: cannot unmarshal number 1.5e3 into storage.ObjectStat field fsize of type uint64"},
      {R"({"fsize":"5","hash":"h"})",
       "json: cannot unmarshal string into storage.ObjectStat field fsize of type uint64"},
      {R"({"fsize":5,"hash":7})",
       "json: cannot unmarshal number into storage.ObjectStat field hash of type string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    const auto stat = ParseObjectStat(c.answer);
    // Ends the test if the answer was accepted, because there is no error to read then.
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error().text, std::string("unexpected stat answer: ") + c.text);
    // A malformed answer is not a refusal by the service, so its error has status 0 and cannot be
    // mistaken for a code such as 612.
    EXPECT_EQ(stat.error().status, 0);
  }
}

}  // namespace
}  // namespace storage
