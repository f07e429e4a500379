/*
 * Checks the table of kinds together with the real command line parser. The first test walks the
 * table for the rules that its entries must keep; the second parses whole commands and follows
 * each to its kind and its checkpoint text.
 */
#include "run/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace run {
namespace {

// Wraps the options in a program name and one closing argument, so that {} becomes "unhost c".
command::CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "unhost");
  args.push_back("c");
  return command::ParseCommandLine(args, KindsOfRun());
}

TEST(KindsTest, EachKindIsWholeAndAskedForByAnOptionOfItsOwn) {
  ASSERT_FALSE(Kinds().empty());
  // Asserted, since the loop below indexes both lists with one i.
  ASSERT_EQ(KindsOfRun().size(), Kinds().size());
  // The default kind comes first, and it alone has no option.
  EXPECT_TRUE(Kinds().front().about.option.long_name.empty());
  std::set<std::string_view> names;
  for (size_t i = 0; i < Kinds().size(); ++i) {
    const Kind& kind = Kinds()[i];
    SCOPED_TRACE(kind.about.name);
    // The same object, not an equal one: KindOf finds a kind by this address.
    EXPECT_EQ(KindsOfRun()[i], &kind.about);
    EXPECT_TRUE(names.insert(kind.about.name).second);
    EXPECT_EQ(kind.about.option.long_name.empty(), i == 0);
    // Runs over the keys file and only they make work, and take a checkpoint,
    // which then has words for them.
    EXPECT_NE(kind.make_work == nullptr, kind.run_alone == nullptr);
    EXPECT_EQ(kind.make_work != nullptr, kind.about.takes.checkpoint);
    EXPECT_EQ(kind.about.checkpoint_text != nullptr, kind.about.takes.checkpoint);
    // An option with a value keeps it somewhere.
    EXPECT_TRUE(kind.about.option.value.empty() || kind.about.option.set != nullptr);
  }
  // No option of a kind hides another.
  std::set<std::string_view> long_names;
  std::set<char> short_names;
  for (const command::OptionRow& row : command::OptionRows(KindsOfRun())) {
    EXPECT_TRUE(long_names.insert(row.long_name).second) << row.long_name;
    // Zero stands for no short letter and may repeat, so it is not inserted.
    EXPECT_TRUE(row.short_name == 0 || short_names.insert(row.short_name).second);
  }
}

TEST(KindsTest, TheCommandChoosesItsKindAndTheCheckpointItsWords) {
  const struct {
    std::vector<std::string> args;
    std::string_view kind;
    std::string checkpoint_text;
  } cases[] = {
      {{}, "rewrite", "rewrite"},
      {{"-n", "--overlap", "--verify", "-j8"}, "rewrite", "rewrite --dry-run"},
      {{"--host=cdn1:8080", "--relative", "--tags", "--skip-live", "--dash", "--private", "-n"},
       "rewrite",
       "rewrite --host cdn1:8080 --relative --tags --skip-live --dash --private --dry-run"},
      {{"--restore"}, "restore", "restore"},
      {{"--restore", "-n", "--private", "--overlap"}, "restore", "restore --dry-run"},
      {{"--survey", "--private", "--dash"}, "survey", "survey --dash --private"},
      {{"--list-keys=-", "--dash"}, "list-keys", ""},
      {{"--check"}, "check", ""},
  };
  for (const auto& c : cases) {
    const command::CommandLine line = Parse(c.args);
    // A command that does not parse ends the test here, with the parser's error shown, before its
    // options are used.
    ASSERT_EQ(line.action, command::CommandAction::kRun) << line.usage_error;
    const Kind& kind = KindOf(line.options);
    SCOPED_TRACE(c.checkpoint_text);
    EXPECT_EQ(kind.about.name, c.kind);
    // The name alone would not prove a match for rewrite, which KindOf also returns when no
    // address fits.
    EXPECT_EQ(&kind.about, line.options.kind);
    // list-keys and check have no checkpoint_text, so the null pointer is read as the empty text
    // their cases expect.
    const std::string text =
        kind.about.checkpoint_text ? kind.about.checkpoint_text(line.options) : "";
    EXPECT_EQ(text, c.checkpoint_text);
  }
}

}  // namespace
}  // namespace run
