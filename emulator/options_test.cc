/*
 * Exercises the command-line parser by giving it argument lists and comparing the fields or the
 * error text it returns. Two helpers carry most of the tests: one supplies the smallest argument
 * list that parses for serving, so a case shows just what it adds, and the other flattens the
 * three rule lists into one string that a single comparison can check. Nothing is served or stored
 * here, and no file is opened, so names such as "sk.txt" and "sample" need not exist.
 */
#include "emulator/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emulator {
namespace {

using Args = std::vector<std::string>;

// The least a serving command line needs, with the arguments of a case after it.
Args Serving(Args more) {
  // Dropping any of these pairs would make the parse fail with a required-option error before the
  // case under test is reached.
  Args args = {"--root", "r", "--bucket", "b", "--access-key", "AK", "--secret-key", "SK"};
  // The extra arguments come last, so a single-valued option among them replaces the one above. A
  // --bucket among them is added to "b" instead, which the duplicate-bucket case relies on.
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The output is grouped by kind: fail, then drop, then unmade. Order within a kind is kept and so
// is checked, but how the kinds were interleaved on the command line is lost. A fail rule for
// every 3rd download with status 503 becomes "fail download 3 503;", and no rules give an empty
// string.
std::string Rules(const Options& options) {
  std::string out;
  for (const FailRule& rule : options.fail) {
    out += "fail " + std::string(EndpointName(rule.endpoint)) + " " + std::to_string(rule.every) +
           " " + std::to_string(rule.status) + ";";
  }
  for (const DropRule& rule : options.drop) {
    out +=
        "drop " + std::string(EndpointName(rule.endpoint)) + " " + std::to_string(rule.every) + ";";
  }
  for (const UnmadeRule& rule : options.unmade) {
    out += "unmade " + std::string(EndpointName(rule.endpoint)) + " " + std::to_string(rule.every) +
           ";";
  }
  return out;
}

// Parses twice: first the minimum, to pin what each option left out defaults to, then a list that
// sets the options to other values, so a value stored in the wrong field shows up.
TEST(EmulatorOptions, EachOptionLandsInItsField) {
  auto parsed = ParseCommandLine(Serving({}));
  ASSERT_TRUE(parsed) << parsed.error().text;
  // The listen address is compared with a default-constructed Options, so changing that default
  // does not break the test. The latency and thread defaults are written out as numbers below and
  // must be changed here along with the code.
  const Options defaults;
  EXPECT_EQ(parsed->action, CommandLine::Action::kServe);
  EXPECT_EQ(parsed->options.root, "r");
  EXPECT_EQ(parsed->options.bucket, "b");
  EXPECT_TRUE(parsed->options.other_buckets.empty());
  EXPECT_TRUE(parsed->options.stale_keys.empty());
  EXPECT_EQ(parsed->stale_seed, "");
  EXPECT_FALSE(parsed->options.private_download);
  EXPECT_EQ(parsed->options.access_key, "AK");
  EXPECT_EQ(parsed->options.secret_key, "SK");
  EXPECT_EQ(parsed->secret_key_file, std::nullopt);
  EXPECT_EQ(parsed->options.listen, defaults.listen);
  EXPECT_EQ(parsed->options.latency_ms, 0);
  EXPECT_EQ(parsed->options.threads_per_endpoint, 4096);
  EXPECT_EQ(Rules(parsed->options), "");

  // Mixes the "--name=value" and "--name value" forms on purpose, and interleaves the options that
  // add up with others, so that order is checked across gaps. The stale key "--b.m3u8" shows that
  // a separate value is taken as it stands, even when it begins with dashes.
  parsed = ParseCommandLine(Args{"--root=r2",
                                 "--bucket",
                                 "b2",
                                 "--stale",
                                 "a.m3u8",
                                 "--bucket=b2-backup",
                                 "--private",
                                 "--bucket",
                                 "b3",
                                 "--stale",
                                 "--b.m3u8",
                                 "--access-key",
                                 "AK2",
                                 "--secret-key-file",
                                 "sk.txt",
                                 "--listen",
                                 "::1",
                                 "--download-port",
                                 "8001",
                                 "--management-port=8002",
                                 "--upload-port",
                                 "0",
                                 "--keep-alive",
                                 "9",
                                 "--seed",
                                 "sample",
                                 "--latency",
                                 "20",
                                 "--threads",
                                 "512",
                                 "--fail",
                                 "download:3:503",
                                 "--drop=upload:2",
                                 "--fail",
                                 "management:1:612",
                                 "--fail",
                                 "listing:2:503",
                                 "--drop",
                                 "listing:5",
                                 "--drop",
                                 "download:7",
                                 "--unmade",
                                 "management:1",
                                 "--stale-seed=cached",
                                 "--unmade=upload:3",
                                 "--latency",
                                 "25"});
  ASSERT_TRUE(parsed) << parsed.error().text;
  // This refers into `parsed`, so `parsed` must not be assigned again while `o` is in use.
  const Options& o = parsed->options;
  EXPECT_EQ(o.root, "r2");
  // Buckets and stale keys add up; the first bucket is the download domain's.
  EXPECT_EQ(o.bucket, "b2");
  EXPECT_EQ(o.other_buckets, (std::vector<std::string>{"b2-backup", "b3"}));
  EXPECT_EQ(o.stale_keys, (std::vector<std::string>{"a.m3u8", "--b.m3u8"}));
  EXPECT_TRUE(o.private_download);
  EXPECT_EQ(o.access_key, "AK2");
  // The parser records just the name of the secret file. The key stays empty until the caller
  // reads that file, so an empty key here is not an error.
  EXPECT_EQ(o.secret_key, "");
  EXPECT_EQ(parsed->secret_key_file, "sk.txt");
  EXPECT_EQ(o.listen, "::1");
  EXPECT_EQ(o.download_port, 8001);
  EXPECT_EQ(o.management_port, 8002);
  // Port 0 is accepted, and it differs from the negative and over-65535 values that the error
  // cases refuse.
  EXPECT_EQ(o.upload_port, 0);
  EXPECT_EQ(o.keep_alive_seconds, 9);
  EXPECT_EQ(parsed->seed, "sample");
  EXPECT_EQ(parsed->stale_seed, "cached");
  EXPECT_EQ(o.latency_ms, 25);  // the later value
  EXPECT_EQ(o.threads_per_endpoint, 512);
  // Rules add up, in the order given.
  EXPECT_EQ(Rules(o),
            "fail download 3 503;fail management 1 612;fail listing 2 503;drop upload 2;drop "
            "listing 5;drop download 7;unmade management 1;unmade upload 3;");
}

// Listing and printing need neither --bucket nor the access keys: the bucket comes with the action
// itself and lands in CommandLine::bucket, not in Options::bucket. The root may stand before or
// after the action.
TEST(EmulatorOptions, OtherActions) {
  auto list = ParseCommandLine(Args{"--list", "b", "--root", "r"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->action, CommandLine::Action::kList);
  EXPECT_EQ(list->options.root, "r");
  EXPECT_EQ(list->bucket, "b");

  // --cat takes the two arguments after it, here "b" and "--key".
  auto cat = ParseCommandLine(Args{"--root", "r", "--cat", "b", "--key"});
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->action, CommandLine::Action::kCat);
  EXPECT_EQ(cat->bucket, "b");
  EXPECT_EQ(cat->key, "--key");  // taken whole, even when it looks like an option

  // Arguments are read from left to right and help ends the reading. An unknown option before it
  // is therefore an error, while one after it is never looked at, and help does not ask for --root
  // either.
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    auto parsed = ParseCommandLine(Args{"--bogus=1", help});
    ASSERT_FALSE(parsed);  // what comes first is read first
    parsed = ParseCommandLine(Args{help, "--bogus"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->action, CommandLine::Action::kHelp);
  }
}

// Compares the whole text of each error, since that text is what the user sees above the usage.
// Rewording a message means changing its row here.
TEST(EmulatorOptions, EachError) {
  struct Case {
    Args args;
    const char* error;
  };
  // Rows in plain braces leave out required options on purpose; the others start from a list that
  // would parse, so their one addition is the cause. Where several required options are missing,
  // the first of root, bucket, access key and secret is reported: "--root r" alone lacks three and
  // names --bucket. Limits are tested one step outside, as with latency 600001 and statuses 199
  // and 1000. "--drop download:" has an empty EVERY, hence the two colons in its message.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-r", "x"}, "unknown option -r"},
      {{"--root"}, "--root needs a value"},
      {{"--root", "r", "--cat", "b"}, "--cat needs a bucket and a key"},
      {{"--bucket", "b"}, "--root is required"},
      {{"--root", "r"}, "--bucket is required"},
      {{"--root", "r", "--bucket", "b"}, "--access-key is required"},
      {{"--root", "r", "--bucket", "b", "--access-key", "AK"},
       "give one of --secret-key and --secret-key-file"},
      {Serving({"--secret-key-file", "f"}), "give one of --secret-key and --secret-key-file"},
      {Serving({"--download-port", "65536"}), "--download-port must be a port number"},
      {Serving({"--management-port", "-1"}), "--management-port must be a port number"},
      {Serving({"--upload-port", "80x"}), "--upload-port must be a port number"},
      {Serving({"--keep-alive", "0"}), "--keep-alive must be a number of seconds"},
      {Serving({"--latency", "-5"}), "--latency must be a number of milliseconds from 0 to 600000"},
      {Serving({"--latency", "600001"}),
       "--latency must be a number of milliseconds from 0 to 600000"},
      {Serving({"--threads", "0"}), "--threads must be a number from 1 to 10000"},
      {Serving({"--fail", "download:3"}), "--fail download:3: not ENDPOINT:EVERY:STATUS"},
      {Serving({"--fail", "download:3:503:1"}),
       "--fail download:3:503:1: not ENDPOINT:EVERY:STATUS"},
      {Serving({"--fail", "list:3:503"}),
       "--fail list:3:503: no endpoint named \"list\" (download, management, upload or listing)"},
      {Serving({"--bucket", "c", "--bucket", "b"}), "--bucket b given twice"},
      {Serving({"--stale"}), "--stale needs a value"},
      // A flag or --cat with "=" is a known option given in a form it does not take.
      {Serving({"--private=yes"}), "--private takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--root", "r", "--cat=b", "k"}, "--cat needs a bucket and a key"},
      {Serving({"--fail", "upload:0:503"}),
       "--fail upload:0:503: EVERY must be a whole number from 1"},
      {Serving({"--fail", "upload:+2:503"}),
       "--fail upload:+2:503: EVERY must be a whole number from 1"},
      {Serving({"--fail", "upload:2:199"}),
       "--fail upload:2:199: STATUS must be a number from 200 to 999"},
      {Serving({"--fail", "upload:2:1000"}),
       "--fail upload:2:1000: STATUS must be a number from 200 to 999"},
      {Serving({"--drop", "upload"}), "--drop upload: not ENDPOINT:EVERY"},
      {Serving({"--drop", "upload:2:503"}), "--drop upload:2:503: not ENDPOINT:EVERY"},
      {Serving({"--drop", "Upload:2"}),
       "--drop Upload:2: no endpoint named \"Upload\" (download, management, upload or "
       "listing)"},
      {Serving({"--drop", "download:"}), "--drop download:: EVERY must be a whole number from 1"},
      {Serving({"--unmade", "management"}), "--unmade management: not ENDPOINT:EVERY"},
      {Serving({"--unmade", "copy:1"}),
       "--unmade copy:1: no endpoint named \"copy\" (download, management, upload or listing)"},
      {Serving({"--unmade", "upload:0"}), "--unmade upload:0: EVERY must be a whole number from 1"},
      {Serving({"--stale-seed"}), "--stale-seed needs a value"},
  };
  for (const Case& c : cases) {
    // The arguments joined by blanks label a failure, as the rows have no names.
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    auto parsed = ParseCommandLine(c.args);
    // A case that parses ends the whole test here, because there is no error text to read; the
    // rows after it are not run.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

}  // namespace
}  // namespace emulator
