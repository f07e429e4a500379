/*
 * Checks UploadPolicyJson against complete literal strings, because a changed order, space or
 * escape would change what gets signed. The records run from the two members that are always
 * written, through one with every member set, to a sparse one.
 */
#include "storage/upload_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

TEST(UploadPolicyJson, ToolPolicyHasScopeThenDeadline) {
  UploadPolicy policy;
  policy.scope = "bucket:<a>";
  policy.deadline = 1700003600;
  EXPECT_EQ(UploadPolicyJson(policy), R"({"scope":"bucket:\u003ca\u003e","deadline":1700003600})");

  EXPECT_EQ(UploadPolicyJson(UploadPolicy{}), R"({"scope":"","deadline":0})");
}

// Numbers sit at the limits of their types where a wrong conversion would show, and the texts
// include quotes, an ampersand and slashes, of which the slashes stay unescaped.
TEST(UploadPolicyJson, WritesEveryMemberInOrder) {
  UploadPolicy policy;
  policy.scope = "b:k";
  policy.deadline = 4294967295u;
  policy.insert_only = 65535;
  policy.detect_mime = 255;
  policy.callback_fetch_key = 1;
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal.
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

// The skipped members between "fsizeLimit" and "endUser" must leave no stray comma behind.
TEST(UploadPolicyJson, SkipsZeroAndEmptyMembersOnly) {
  UploadPolicy policy;
  policy.scope = "b";
  policy.fsize_limit = 7;
  policy.end_user = "u";
  EXPECT_EQ(UploadPolicyJson(policy), R"({"scope":"b","deadline":0,"fsizeLimit":7,"endUser":"u"})");
}

}  // namespace
}  // namespace storage
