#include <gtest/gtest.h>

#include "command/config.h"
#include "testing/temp_dir.h"

namespace command {
namespace {

TEST(S3Config, ReadsTheMembersAndNamesThoseThatDoNotApply) {
  const testing_support::TempDir temp("unhost-s3-config");
  const std::string path =
      temp.Write("config.json",
                 R"({"service": "s3", "endpoint": "http://127.0.0.1:7480", "region": "eu-west-3",
          "path_style": true, "bucket": "b", "management_host": "http://rs", "listing_host": ""})");
  auto config = loadCfg(path);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->Service, "s3");
  EXPECT_EQ(config->Endpoint, "http://127.0.0.1:7480");
  EXPECT_EQ(config->Region, "eu-west-3");
  EXPECT_TRUE(config->PathStyle);
  EXPECT_EQ(UnknownMemberNotes(*config),
            std::vector<std::string>{
                "configuration member \"management_host\" does not apply to an S3 service (its "
                "endpoint serves every request) and is ignored"});
  EXPECT_STREQ(NoSecretKeyNote(*config),
               "no secret key: set secret_key, secret_key_file, UNHOST_SECRET_KEY or "
               "AWS_SECRET_ACCESS_KEY");

  // Without "service", S3's members name nothing the run uses.
  config->Service.clear();
  EXPECT_EQ(UnknownMemberNotes(*config),
            (std::vector<std::string>{
                "configuration member \"endpoint\" applies only with \"service\": \"s3\" and is "
                "ignored",
                "configuration member \"region\" applies only with \"service\": \"s3\" and is "
                "ignored",
                "configuration member \"path_style\" applies only with \"service\": \"s3\" and "
                "is ignored"}));
  EXPECT_STREQ(NoSecretKeyNote(*config), kNoSecretKeyNote);
}

TEST(S3Config, KeysFromTheAwsVariablesOnlyWhereTheFileGivesNone) {
  const AwsEnvironment aws{"env-access", "env-secret", "env-token"};
  const struct {
    std::string service, access, secret;
    std::string want_access, want_secret, want_token;
  } cases[] = {
      {"s3", "", "", "env-access", "env-secret", "env-token"},
      {"s3", "file-access", "file-secret", "file-access", "file-secret", "env-token"},
      {"", "", "", "", "", ""},  // the storage service's keys never come from there
  };
  for (const auto& c : cases) {
    Config config;
    config.Service = c.service;
    config.AccessKey = c.access;
    config.SecretKey = c.secret;
    TakeAwsEnvironment(config, aws);
    EXPECT_EQ(config.AccessKey, c.want_access) << c.service << c.access;
    EXPECT_EQ(config.SecretKey, c.want_secret) << c.service << c.access;
    EXPECT_EQ(config.SessionToken, c.want_token) << c.service << c.access;
  }
}

}  // namespace
}  // namespace command
