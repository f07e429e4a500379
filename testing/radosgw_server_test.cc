// The tests' S3 server and its independent clients, proven before any test
// of the tool relies on them: what one client stores the other reads back
// byte for byte with its headers, keys that need encoding come back as they
// were, and the server refuses a wrong signature.

#include "testing/radosgw_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace testing_support {
namespace {

using RadosgwServerTest = RadosgwTest;

// The bytes 0 to 255 in order, so a client that stops at a NUL, rewrites line ends or decodes the
// body as UTF-8 would change it.
std::string EveryByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST_F(RadosgwServerTest, NewBucketsAreEmptyAndOfTheirOwn) {
  // NewBucket puts its counter ahead of the test's name (-1-, then -2-), so cutting a long name to
  // 63 characters cannot make the two equal.
  const std::string first = NewBucket();
  const std::string second = NewBucket();
  EXPECT_NE(first, second);
  ASSERT_TRUE(boto3().Put(first, {{"only-here", "x"}}));
  const auto in_first = boto3().ListKeys(first);
  const auto in_second = boto3().ListKeys(second);
  ASSERT_TRUE(in_first) << in_first.error().text;
  ASSERT_TRUE(in_second) << in_second.error().text;
  EXPECT_EQ(*in_first, std::vector<std::string>{"only-here"});
  EXPECT_TRUE(in_second->empty());
}

TEST_F(RadosgwServerTest, WhatBoto3StoresS3cmdReads) {
  const std::string bucket = NewBucket();
  ASSERT_TRUE(boto3().Put(bucket, {{"video/index.m3u8",
                                    EveryByte(),
                                    {{"Content-Type", "application/vnd.apple.mpegurl"},
                                     {"Cache-Control", "max-age=60"},
                                     {"x-amz-meta-origin", "boto3"}}}}));
  const auto body = s3cmd().GetBody(bucket, "video/index.m3u8");
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, EveryByte());
  const auto info = s3cmd().Info(bucket, "video/index.m3u8");
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->at("MIME type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(info->at("File size"), "256");
  EXPECT_EQ(info->at("x-amz-meta-origin"), "boto3");
  // The MD5 of the bytes 0 to 255.
  EXPECT_EQ(info->at("MD5 sum"), "e2c865db4162bed963bfaa9ef6ac18f0");
}

TEST_F(RadosgwServerTest, WhatS3cmdStoresBoto3ReadsWithItsHeaders) {
  const std::string bucket = NewBucket();
  ASSERT_TRUE(s3cmd().Put(bucket, {"a/b.m3u8",
                                   "hello",
                                   {{"Content-Type", "application/x-mpegURL"},
                                    {"Cache-Control", "no-cache"},
                                    {"Content-Encoding", "identity"},
                                    {"x-amz-meta-team", "video"}}}));
  // The result has two layers: the outer one fails when the call itself fails, the inner one is
  // empty when the key does not exist. Both are checked before the double dereference.
  const auto object = boto3().Get(bucket, std::string("a/b.m3u8"));
  ASSERT_TRUE(object) << object.error().text;
  ASSERT_TRUE(object->has_value());
  const S3Object& got = **object;
  EXPECT_EQ(got.body, "hello");
  EXPECT_EQ(got.Header("content-type"), "application/x-mpegURL");
  EXPECT_EQ(got.Header("cache-control"), "no-cache");
  EXPECT_EQ(got.Header("content-encoding"), "identity");
  EXPECT_EQ(got.Header("x-amz-meta-team"), "video");
  // The quotes belong to the ETag's value. For this object, stored in one piece, the rest is the
  // MD5 of its body in hex.
  EXPECT_EQ(got.Header("etag"), "\"5d41402abc4b2a76b9719d911017c592\"");
}

TEST_F(RadosgwServerTest, KeysThatNeedEncodingComeBackAsTheyWere) {
  const std::string bucket = NewBucket();
  // Each key breaks under a different slip: decoding once too often turns %2B into a plus sign,
  // form decoding turns a plus sign into a space, and an unescaped ? or # ends the path early.
  const std::vector<std::string> keys = {"plus+sign.m3u8",         "space in it.m3u8",
                                         "percent%2Bkept.m3u8",    "ünïcode/ß.m3u8",
                                         "question?and#hash.m3u8", "semi;colon=equals&amp.m3u8",
                                         "tilde~star*.m3u8"};
  std::vector<S3ObjectToPut> objects;
  for (const std::string& key : keys) objects.push_back({key, "body of " + key});
  ASSERT_TRUE(boto3().Put(bucket, objects));
  const auto listed = boto3().ListKeys(bucket);
  ASSERT_TRUE(listed) << listed.error().text;
  std::vector<std::string> expected = keys;
  // S3 lists keys in the order of their UTF-8 bytes, and std::string compares bytes as unsigned,
  // so the key starting with ü (first byte 0xC3) comes last in both.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*listed, expected);
  const auto got = boto3().Get(bucket, keys);
  ASSERT_TRUE(got) << got.error().text;
  // Objects come back in the order the keys were asked for, so the same index serves both.
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE((*got)[i].has_value()) << keys[i];
    EXPECT_EQ((*got)[i]->body, "body of " + keys[i]);
  }
}

TEST_F(RadosgwServerTest, MissingKeysAndMultipartObjectsAreTold) {
  const std::string bucket = NewBucket();
  // The trailing 3 stores the second object as a multipart upload of three parts. Its body equals
  // that of the first, so only the ETag tells them apart.
  ASSERT_TRUE(boto3().Put(bucket, {{"whole", "0123456789"}, {"in-parts", "0123456789", {}, 3}}));
  const auto got = boto3().Get(bucket, {"whole", "absent", "in-parts"});
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->size(), 3u);
  ASSERT_TRUE((*got)[0].has_value());
  // An absent key does not fail the whole call: its place holds an empty optional, and the keys
  // after it keep their positions.
  EXPECT_FALSE((*got)[1].has_value());
  ASSERT_TRUE((*got)[2].has_value());
  EXPECT_EQ((*got)[2]->body, "0123456789");
  // A multipart ETag ends in a hyphen and the number of parts, inside the closing quote. The check
  // on the first object rules out a multipart upload of a single part.
  EXPECT_TRUE((*got)[2]->Header("etag").ends_with("-3\"")) << (*got)[2]->Header("etag");
  EXPECT_FALSE((*got)[0]->Header("etag").ends_with("-1\"")) << (*got)[0]->Header("etag");
}

TEST_F(RadosgwServerTest, AWrongSecretIsRefused) {
  const std::string bucket = NewBucket();
  // A copy, since account() refers to the one account that the whole process shares. The access
  // key stays valid, so the server knows the user and it is the signature that fails.
  S3Account wrong = account();
  wrong.secret_key += "x";
  const auto stored = Boto3Client(wrong).Put(bucket, {{"k", "v"}});
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().text.find("SignatureDoesNotMatch"), std::string::npos)
      << stored.error().text;
  // Listed with the right secret, to show that the refused request left nothing behind.
  const auto listed = boto3().ListKeys(bucket);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_TRUE(listed->empty());
}

TEST_F(RadosgwServerTest, AnonymousReadsOnlyOnceAllowed) {
  const std::string bucket = NewBucket();
  ASSERT_TRUE(boto3().Put(bucket, {{"a b/index.m3u8", "#EXTM3U\n"}}));
  // The space is encoded by hand because curl gets the finished URL; the key itself is "a
  // b/index.m3u8".
  const std::string object = account().endpoint + "/" + bucket + "/a%20b/index.m3u8";
  auto anonymous_get = [](const std::string& url) {
    // The -w format adds a newline and the status after the body, so one string carries both;
    // --noproxy keeps any proxy setting from diverting the request.
    return RunProgram("/usr/bin/curl", {"-s", "--noproxy", "*", "-w", "\n%{http_code}", url}).out;
  };
  EXPECT_TRUE(anonymous_get(object).ends_with("\n403"));
  ASSERT_TRUE(boto3().AllowAnonymousReads(bucket));
  // The first newline ends the stored body and the second comes from the -w format, which proves
  // body and status at once.
  EXPECT_EQ(anonymous_get(object), "#EXTM3U\n\n200");
  // Reading objects is all that was opened up: listing the bucket without a signature stays
  // refused.
  EXPECT_TRUE(anonymous_get(account().endpoint + "/" + bucket + "/").ends_with("\n403"));
}

TEST_F(RadosgwServerTest, BucketsAnswerOnTheirVirtualHost) {
  const std::string bucket = NewBucket();
  const std::string port = account().endpoint.substr(account().endpoint.rfind(':') + 1);
  ASSERT_EQ(VirtualHostEndpoint(), "http://localhost:" + port);
  // Unsigned, so refused, but by the bucket that the host names.
  const ProgramRun known = RunProgram(
      "/usr/bin/curl", {"-s", "--noproxy", "*", "http://" + bucket + ".localhost:" + port + "/"});
  // The request path is just "/", so the bucket's name in the answer can only have come from the
  // host.
  EXPECT_NE(known.out.find("<Code>AccessDenied</Code>"), std::string::npos) << known.out;
  EXPECT_NE(known.out.find("<BucketName>" + bucket + "</BucketName>"), std::string::npos)
      << known.out;
  // The counterpart: a host naming a bucket that was not made gets a different error, so the
  // server does look the name up.
  const ProgramRun unknown =
      RunProgram("/usr/bin/curl",
                 {"-s", "--noproxy", "*", "http://" + bucket + "-none.localhost:" + port + "/"});
  EXPECT_NE(unknown.out.find("<Code>NoSuchBucket</Code>"), std::string::npos) << unknown.out;
}

}  // namespace
}  // namespace testing_support
