/*
 * Runs the output path check against real files in a temporary directory, since links and inodes
 * cannot be shown with strings alone. The fixture gives the keys file and the configuration file a
 * second name each. One test feeds combinations of outputs to CheckOutputPaths and compares the
 * full error text; the other calls SameFile directly with relative names and equal contents.
 */
#include "command/output_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace command {
namespace {

class OutputPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "sub");
    std::ofstream(dir_ / "keys.txt") << "a\n";
    std::ofstream(dir_ / "config.json") << "{}";
    // A hard link resolves to a path of its own, so only the device and inode comparison can tell
    // that it is the keys file.
    std::filesystem::create_hard_link(dir_ / "keys.txt", dir_ / "keys-link");
    std::filesystem::create_symlink(dir_ / "config.json", dir_ / "config-symlink");
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  testing_support::TempDir temp_{"unhost-outputs"};
  // Initialised from temp_, so it has to be declared after it: members are built in declaration
  // order.
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(OutputPathsTest, RefusesOutputsThatAreAnInputOrOneAnother) {
  const std::string keys = P("keys.txt");
  const std::string config = P("config.json");
  const std::string absent_keys = P("absent-keys.txt");
  const struct {
    std::string failed_keys, report, checkpoint;
    std::string keys_path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", "", "", keys, ""},
      {P("failed.txt"), P("report.jsonl"), P("ck"), keys, ""},
      {"", keys, "", keys,
       "invalid configuration: --report \"" + keys +
           "\" is the keys file, which would be overwritten"},
      {P("keys-link"), "", "", keys,
       "invalid configuration: --failed-keys \"" + P("keys-link") +
           "\" is the keys file, which would be overwritten"},
      {"", "", P("sub/../keys.txt"), keys,
       "invalid configuration: --checkpoint \"" + P("sub/../keys.txt") +
           "\" is the keys file, which would be overwritten"},
      {"", P("config-symlink"), "", keys,
       "invalid configuration: --report \"" + P("config-symlink") +
           "\" is the configuration file, which would be overwritten"},
      {config, "", "", keys,
       "invalid configuration: --failed-keys \"" + config +
           "\" is the configuration file, which would be overwritten"},
      // A keys file that does not exist yet would be created by the output.
      {"", P("sub/../absent-keys.txt"), "", absent_keys,
       "invalid configuration: --report \"" + P("sub/../absent-keys.txt") +
           "\" is the keys file, which would be overwritten"},
      {P("out"), P("sub/../out"), "", keys,
       "invalid configuration: --failed-keys and --report name the same file (\"" +
           P("sub/../out") + "\")"},
      {P("out"), "", P("out"), keys,
       "invalid configuration: --failed-keys and --checkpoint name the same file (\"" + P("out") +
           "\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed_keys + " | " + c.report + " | " + c.checkpoint);
    Options options;
    options.failed_keys = c.failed_keys;
    options.report = c.report;
    options.checkpoint = c.checkpoint;
    const platform::Status status = CheckOutputPaths(options, config, c.keys_path);
    // error() is read only when the status is a failure; success maps to the empty text that the
    // table uses for accepted rows.
    EXPECT_EQ(status ? "" : status.error().text, c.error);
  }
}

TEST_F(OutputPathsTest, ComparesFilesNotStrings) {
  // The same file under a relative name from the working directory.
  const auto old_cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below for whatever runs
  // next. EXPECT rather than ASSERT keeps a failed comparison from skipping that step.
  std::filesystem::current_path(dir_ / "sub");
  EXPECT_TRUE(SameFile("../keys.txt", P("keys.txt")));
  // Neither name exists, so the resolved paths decide this one.
  EXPECT_TRUE(SameFile("new-file", P("sub/new-file")));
  EXPECT_FALSE(SameFile("new-file", P("keys.txt")));
  std::filesystem::current_path(old_cwd);
  // Equal contents are not the same file.
  std::ofstream(P("copy.txt")) << "a\n";
  // Both files hold "a\n", but each has its own inode.
  EXPECT_FALSE(SameFile(P("copy.txt"), P("keys.txt")));
}

}  // namespace
}  // namespace command
