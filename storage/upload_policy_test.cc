#include "storage/upload_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

TEST(UploadPolicyJson, EscapesTextAsTheServiceDoes) {
  static const struct {
    std::string in;
    std::string out;  // without the surrounding quotes
  } kCases[] = {
      {"bucket:dir/file name.m3u8", "bucket:dir/file name.m3u8"},
      {"", ""},
      {"a<b>c&d", "a\\u003cb\\u003ec\\u0026d"},
      {"q\"b\\s/", "q\\\"b\\\\s/"},
      {"\t\n\r", "\\t\\n\\r"},
      {std::string("\x00\x01\x08\x0b\x0c\x1f", 6), "\\u0000\\u0001\\u0008\\u000b\\u000c\\u001f"},
      {"~\x7f", "~\x7f"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "a\\u2028b\\u2029c"},
      {"\xe2\x80\xaa", "\xe2\x80\xaa"},  // U+202A is copied
      // One replacement per byte that begins no valid sequence.
      {"\xff", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xc3", "\\ufffd"},                                   // cut short at the end
      {"\xe2\x82x", "\\ufffd\\ufffdx"},                      // cut short before a letter
      {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},             // overlong three-byte form
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xf5\x80", "\\ufffd\\ufffd"},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},  // U+FFFF, U+10FFFF
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"");
  }
}

TEST(UploadPolicyJson, ToolPolicyHasScopeThenDeadline) {
  UploadPolicy policy;
  policy.scope = "bucket:<a>";
  policy.deadline = 1700003600;
  EXPECT_EQ(UploadPolicyJson(policy), R"({"scope":"bucket:\u003ca\u003e","deadline":1700003600})");

  EXPECT_EQ(UploadPolicyJson(UploadPolicy{}), R"({"scope":"","deadline":0})");
}

TEST(UploadPolicyJson, WritesEveryMemberInOrder) {
  UploadPolicy policy;
  policy.scope = "b:k";
  policy.deadline = 4294967295u;
  policy.insert_only = 65535;
  policy.detect_mime = 255;
  policy.callback_fetch_key = 1;
  policy.fsize_limit = -9223372036854775807 - 1;
  policy.mime_limit = "image/*";
  policy.save_key = "s";
  policy.callback_url = "http://cb/";
  policy.callback_host = "h";
  policy.callback_body = "key=$(key)&x=1";
  policy.callback_body_type = "application/json";
  policy.return_url = "r";
  policy.return_body = "{\"k\":1}";
  policy.persistent_ops = "p";
  policy.persistent_notify_url = "n";
  policy.persistent_pipeline = "q";
  policy.async_ops = "a";
  policy.end_user = "u";
  policy.checksum = "SHA1:x";
  EXPECT_EQ(UploadPolicyJson(policy),
            R"({"scope":"b:k","deadline":4294967295,"insertOnly":65535,"detectMime":255,)"
            R"("callbackFetchKey":1,"fsizeLimit":-9223372036854775808,"mimeLimit":"image/*",)"
            R"("saveKey":"s","callbackUrl":"http://cb/","callbackHost":"h",)"
            R"("callbackBody":"key=$(key)\u0026x=1","callbackBodyType":"application/json",)"
            R"("returnUrl":"r","returnBody":"{\"k\":1}","persistentOps":"p",)"
            R"("persistentNotifyUrl":"n","persistentPipeline":"q","asyncOps":"a",)"
            R"("endUser":"u","checksum":"SHA1:x"})");
}

TEST(UploadPolicyJson, SkipsZeroAndEmptyMembersOnly) {
  UploadPolicy policy;
  policy.scope = "b";
  policy.fsize_limit = 7;
  policy.end_user = "u";
  EXPECT_EQ(UploadPolicyJson(policy), R"({"scope":"b","deadline":0,"fsizeLimit":7,"endUser":"u"})");
}

}  // namespace
}  // namespace storage
