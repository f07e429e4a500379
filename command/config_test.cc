/*
 * Checks what loadCfg returns, or the exact error text it gives, using real files and in one case
 * a pipe. Most tests write JSON through the fixture, load it by path and compare single fields of
 * the Config. The later tests add a second file that holds the secret key, to fix when that file
 * is read and how its first line is trimmed. No test passes the secret_from_environment argument,
 * so that fallback is not exercised here.
 */
#include "command/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace command {
namespace {

using namespace std::string_literals;

// Each test writes its configuration into a fresh directory of its own.
class LoadCfgTest : public ::testing::Test {
 protected:
  // Calls that leave out the name all target the same config.json, so a file that must exist
  // beside it, such as the secret, needs a name of its own.
  std::string Write(const std::string& contents, const std::string& name = "config.json") {
    return dir_.Write(name, contents);
  }
  // Gives "ok" on success because error() may not be called on a result that holds a value; a case
  // that loads unexpectedly then shows up as a plain text mismatch.
  std::string ErrorOf(const std::string& contents) {
    auto config = loadCfg(Write(contents));
    return config ? "ok" : config.error().text;
  }

  testing_support::TempDir dir_{"unhost-config"};
};

TEST_F(LoadCfgTest, ReadsEveryMemberInAnyOrder) {
  const std::string orders[] = {
      R"({"domain":"cdn.example","access_key":"AK","secret_key":"SK","bucket":"b",
          "bucket_bak":"bb","keys_file_loc":"keys.txt","management_host":"http://127.0.0.1:1",
          "upload_host":"-H up.example http://127.0.0.1:2"})",
      R"({"upload_host":"-H up.example http://127.0.0.1:2","keys_file_loc":"keys.txt",
          "management_host":"http://127.0.0.1:1","bucket_bak":"bb","bucket":"b",
          "secret_key":"SK","access_key":"AK","domain":"cdn.example"}
)",
  };
  for (const std::string& text : orders) {
    SCOPED_TRACE(text);
    auto config = loadCfg(Write(text));
    // ASSERT rather than EXPECT, since the lines below dereference config, which is undefined when
    // it holds an error. It ends the whole test, so later cases in the loop do not run.
    ASSERT_TRUE(config.has_value()) << config.error().text;
    EXPECT_EQ(config->Domain, "cdn.example");
    EXPECT_EQ(config->AccessKey, "AK");
    EXPECT_EQ(config->SecretKey, "SK");
    EXPECT_EQ(config->Bucket, "b");
    EXPECT_EQ(config->BucketBak, "bb");
    EXPECT_EQ(config->KeysFileLoc, "keys.txt");
    EXPECT_EQ(config->ManagementHost, "http://127.0.0.1:1");
    EXPECT_EQ(config->UploadHost, "-H up.example http://127.0.0.1:2");
  }
}

TEST_F(LoadCfgTest, LeavesFieldsThatTheFileDoesNotSetEmpty) {
  auto config = loadCfg(Write(R"({"keys_file_loc":"/tmp/keys"})"));
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->KeysFileLoc, "/tmp/keys");
  EXPECT_EQ(config->Domain, "");
  EXPECT_EQ(config->AccessKey, "");
  EXPECT_EQ(config->SecretKey, "");
  EXPECT_EQ(config->Bucket, "");
  EXPECT_EQ(config->BucketBak, "");
  EXPECT_EQ(config->ManagementHost, "");
  EXPECT_EQ(config->UploadHost, "");
}

TEST_F(LoadCfgTest, MatchesNamesWithoutRegardToCaseAndLetsTheLastWin) {
  // Position decides, not exact spelling: "Domain" falls back to the domain field and overwrites
  // an earlier "domain", and the reverse order works the same way. A later null leaves the value
  // already set.
  const struct {
    std::string text;
    std::string domain;
  } cases[] = {
      {R"({"Domain":"upper"})", "upper"},
      {R"({"domain":"first","Domain":"second"})", "second"},
      {R"({"Domain":"first","domain":"second"})", "second"},
      {R"({"domain":"kept","DOMAIN":null})", "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = loadCfg(Write(c.text));
    ASSERT_TRUE(config.has_value()) << config.error().text;
    EXPECT_EQ(config->Domain, c.domain);
  }
  // BUCKET_BAK must match as a whole name: bucket comes earlier in the field table, and a prefix
  // match would put "bb" there.
  auto config = loadCfg(Write(R"({"MANAGEMENT_HOST":"m","Upload_Host":"u","BUCKET_BAK":"bb"})"));
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->ManagementHost, "m");
  EXPECT_EQ(config->UploadHost, "u");
  EXPECT_EQ(config->BucketBak, "bb");
  EXPECT_EQ(config->Bucket, "");
}

TEST_F(LoadCfgTest, NullAndUnknownMembersChangeNothing) {
  // The bucket and domain names nested inside unknown members must be skipped with their parents
  // and not taken for top-level ones.
  auto config = loadCfg(Write(R"({"bucket":"b","bucket_bak":null,"extra":[1,{"bucket":"x"}],
                                  "more":{"domain":"inner"},"n":null})"));
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->Bucket, "b");
  EXPECT_EQ(config->BucketBak, "");
  EXPECT_EQ(config->Domain, "");
}

TEST_F(LoadCfgTest, IgnoresWhatFollowsTheObject) {
  auto config = loadCfg(Write("{\"domain\":\"d\"}\n} not json at all \x01\xff [[["));
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->Domain, "d");
}

TEST_F(LoadCfgTest, ReadsAValueThatSpansManyReads) {
  // The filler is 1,048,576 bytes. loadCfg's text doubles from 4096 bytes when reads are full, so
  // nine reads end at exactly 1 MiB, still inside the object, and the tenth completes it. Since
  // domain follows the filler, finding it proves that the cut value was retried to its end.
  const std::string filler(1 << 20, 'x');
  auto config = loadCfg(Write("{\"notes\":\"" + filler + "\",\"domain\":\"d\"}"));
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->Domain, "d");
}

TEST_F(LoadCfgTest, NeverWaitsForWhatFollowsTheValue) {
  // A pipe whose writer stays open: reading to its end would never return.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "{\"domain\":\"d\"} and more to come";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Opens the pipe's read end by path. The writing end must stay open until loadCfg returns:
  // closing it sooner would give an end of file, and the test would pass even if loadCfg read on.
  auto config = loadCfg("/dev/fd/" + std::to_string(fds[0]));
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->Domain, "d");
}

TEST_F(LoadCfgTest, ReportsContentErrors) {
  // Empty or blank text gives "EOF" and a value cut short "unexpected EOF", both only once a read
  // returns nothing. The byte order mark fails on its first byte, EF, which the message shows as
  // the character U+00EF, in UTF-8 C3 AF. In " null {" the value is complete before the brace, so
  // the null error is the one reported.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"domain":1})", "json: cannot unmarshal number into Config field domain of type string"},
      {R"({"upload_host":true})",
       "json: cannot unmarshal bool into Config field upload_host of type string"},
      {"", "EOF"},
      {" \n\t\r\n", "EOF"},
      {R"({"domain":"d","bucket":)", "unexpected EOF"},
      {"\xEF\xBB\xBF{\"domain\":\"d\"}",
       "invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({domain:"d"})", "invalid character 'd' looking for beginning of object key string"},
      {R"(["d"])", "json: cannot unmarshal array into value of type Config"},
      {R"("d")", "json: cannot unmarshal string into value of type Config"},
      {"null", "json: cannot unmarshal null into value of type Config"},
      {" null {", "json: cannot unmarshal null into value of type Config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf(c.text), c.error);
  }
}

TEST_F(LoadCfgTest, ReportsOpenErrorsWithThePath) {
  const std::string missing = dir_.Path("missing.json");
  auto config = loadCfg(missing);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text, "open " + missing + ": no such file or directory");

  auto empty = loadCfg("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text, "open : no such file or directory");

  // The path cut at its NUL names a readable file, which must not be read.
  const std::string existing = Write(R"({"domain":"d"})");
  // The s suffix keeps the NUL and what follows it; as a plain C string the literal would end at
  // once and leave the path of the existing file.
  const std::string with_nul = existing + "\0.json"s;
  auto nul = loadCfg(with_nul);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text, "open " + with_nul + ": invalid argument");
}

TEST_F(LoadCfgTest, ReadsTheSecretKeyFromItsOwnFileWhenNotGiven) {
  // Only the line ending is removed, so blanks and an inner CR survive. An empty or null
  // secret_key counts as not given. The 5000-byte line is over the limit and would fail if read,
  // so getting "given" shows that the file was left alone.
  const struct {
    std::string secret_file;  // contents of "secret"
    std::string config;       // "@" stands for the path of "secret"
    std::string secret_key;
  } cases[] = {
      {"s3cret\n", R"({"secret_key_file":"@"})", "s3cret"},
      {"s3cret\r\n", R"({"secret_key_file":"@"})", "s3cret"},
      {"s3cret", R"({"secret_key_file":"@"})", "s3cret"},
      {"first\nsecond\n", R"({"secret_key_file":"@"})", "first"},
      {" blanks\tkept \r\n", R"({"secret_key_file":"@"})", " blanks\tkept "},
      {"in\rside\n", R"({"secret_key_file":"@"})", "in\rside"},
      {"", R"({"secret_key_file":"@"})", ""},
      {"\nlater\n", R"({"secret_key_file":"@"})", ""},
      {std::string(5000, 'x') + "\n", R"({"secret_key_file":"@","secret_key":"given"})", "given"},
      {"from file\n", R"({"Secret_Key_File":"@"})", "from file"},
      {"from file\n", R"({"secret_key":"","secret_key_file":"@"})", "from file"},
      {"from file\n", R"({"secret_key":null,"secret_key_file":"@"})", "from file"},
      // The secret in the configuration wins; the file is not even opened.
      {"from file\n", R"({"secret_key":"given","secret_key_file":"/nonexistent/secret"})", "given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " " + c.secret_file.substr(0, 20));
    const std::string secret_path = Write(c.secret_file, "secret");
    std::string text = c.config;
    // The last case has no "@", so its nonexistent path stays as written.
    if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, secret_path);
    auto config = loadCfg(Write(text));
    ASSERT_TRUE(config.has_value()) << config.error().text;
    EXPECT_EQ(config->SecretKey, c.secret_key);
  }
}

TEST_F(LoadCfgTest, ReportsASecretKeyFileThatCannotBeReadWithItsPath) {
  const std::string missing = dir_.Path("missing-secret");
  const std::string long_line = Write(std::string(5000, 'x'), "long");
  // The directory can be opened but not read, hence "read" instead of "open" in its message. The
  // long line has no LF: with full 512-byte reads, eight chunks make exactly 4096 bytes, which is
  // still allowed, and the ninth makes 4608 and fails.
  const struct {
    std::string secret_path;
    std::string error;
  } cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {dir_.path(), "read " + dir_.path() + ": is a directory"},
      {long_line, "read " + long_line + ": first line longer than 4096 bytes, not a secret key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret_path);
    // The path goes into the JSON unescaped, so it must not contain a quote or a backslash.
    EXPECT_EQ(ErrorOf(R"({"access_key":"AK","secret_key_file":")" + c.secret_path + R"("})"),
              c.error);
  }
}

}  // namespace
}  // namespace command
