/*
 * Checks how the command line parser treats a registered kind of run, with two made-up kinds: a
 * default one that takes every shared option and one, chosen by --tally, that takes little. The
 * first test parses whole commands and compares the chosen kind or the exact usage error. The
 * second checks where a kind's options land in the option rows and in the help text.
 */
#include "command/kind_of_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace command {
namespace {

// Kinds of no program: the parser knows a kind only by what it is given.
platform::Status TakeBy(CommandLine& line, std::string_view, std::string_view value) {
  // Borrows the prefix field, so that a test can see the value of --by arrive.
  line.options.prefix = value;
  return {};
}

constexpr Option kTallyOptions[] = {{"by", 0, "X", "with --tally: tally by X", TakeBy}};

// Having no option name makes this the kind of a command that asks for no other, so "c" alone
// yields it.
constexpr KindOfRun kWork = {
    .name = "work",
    .takes = {.dry_run = true,
              .verify = true,
              .rewrite = true,
              .skip_live = true,
              .dash = true,
              .overlap = true,
              .checkpoint = true},
};
// No set function is given: naming --tally does nothing but choose the kind.
constexpr KindOfRun kTally = {
    .name = "tally",
    .option = {"tally", 0, "", "tally every key"},
    .own_options = kTallyOptions,
    .takes = {.checkpoint = true},
};
constexpr const KindOfRun* kKinds[] = {&kWork, &kTally};

CommandLine Parse(std::vector<std::string> args) {
  // The parser starts at index 1, so index 0 has to hold a program name.
  args.insert(args.begin(), "unhost");
  return ParseCommandLine(args, kKinds);
}

TEST(KindOfRunTest, AKindIsAskedForTakesItsOwnOptionsAndRefusesTheRest) {
  const struct {
    std::vector<std::string> args;
    const KindOfRun* kind;
    std::string problem;  // empty: a run
  } cases[] = {
      {{"c"}, &kWork, ""},
      {{"--tally", "c", "--tally"}, &kTally, ""},
      {{"--tally", "--by", "host", "--checkpoint=ck", "c"}, &kTally, ""},
      {{"--by=host", "c"}, nullptr, R"(option "--by" goes with "--tally")"},
      {{"--tally=1", "c"}, nullptr, R"(option "--tally" takes no value, but was given "1")"},
      {{"--tally", "-n", "c"},
       nullptr,
       R"(option "--dry-run" cannot be used with "--tally", which changes nothing anyway)"},
      {{"--overlap", "--tally", "c"},
       nullptr,
       R"(option "--overlap" sends a key's exchanges at once in a rewrite or a restore; it cannot be used with "--tally")"},
      {{"--tally", "--dash", "c"},
       nullptr,
       R"(option "--dash" chooses how a rewrite or a survey reads a body; it cannot be used with "--tally")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CommandLine line = Parse(c.args);
    if (!c.problem.empty()) {
      EXPECT_EQ(line.usage_error, "unhost: " + c.problem + "\n" + std::string(kUsageLine));
      continue;
    }
    // Stops the test on failure, since the kind is worth comparing only once the command was
    // accepted.
    ASSERT_EQ(line.action, CommandAction::kRun) << line.usage_error;
    EXPECT_EQ(line.options.kind, c.kind);
  }
  EXPECT_EQ(Parse({"--tally", "--by", "host", "c"}).options.prefix, "host");
}

TEST(KindOfRunTest, HelpListsAKindsOptionsAfterTheRunsAndBeforeTheProgramsOwn) {
  const std::vector<OptionRow> rows = OptionRows(kKinds);
  std::vector<std::string_view> names;
  for (const OptionRow& row : rows) names.push_back(row.long_name);
  // A missing name gives names.size(), so a lost "tally" or "by" breaks the equalities below.
  const auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("verify"), at("tally"));
  EXPECT_EQ(at("tally") + 1, at("by"));
  EXPECT_EQ(at("by") + 1, at("help"));
  EXPECT_EQ(names.back(), "version");
  const std::string help = HelpText(kKinds);
  EXPECT_NE(help.find("\n      --tally             tally every key\n"
                      "      --by X              with --tally: tally by X\n"
                      "  -h, --help"),
            std::string::npos)
      << help;
}

}  // namespace
}  // namespace command
