// The bash completion, loaded into a real bash and asked what it offers the
// way bash asks it: COMP_WORDS and COMP_CWORD set, then the function called.
#include "doc/completion_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "command/options.h"
#include "platform/file.h"
#include "run/kinds.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/text_lines.h"

namespace doc {
namespace {

using testing_support::ProgramRun;
using testing_support::RunProgram;

// Whole lines only: a word bash printed without its LF is not counted.
std::vector<std::string> Lines(const std::string& text) {
  return testing_support::Lines(text, /*whole_lines_only=*/true);
}

// Loads `script`, checks that it registered itself for unhost, and prints
// what it offers for `words` (the program name first), the last word being
// the one completed, one a line.
ProgramRun Complete(const std::string& script, const std::vector<std::string>& words,
                    const std::string& directory) {
  std::vector<std::string> args = {
      "bash",
      "--norc",
      "--noprofile",
      "-c",
      "source \"$1\" || exit 3\n"
      "[[ $(complete -p unhost) == 'complete -F _unhost unhost' ]] "
      "|| exit 4\n"
      "shift\n"
      "COMP_WORDS=(\"$@\")\n"
      "COMP_CWORD=$(($# - 1))\n"
      "_unhost || exit 5\n"
      "for reply in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$reply\"; "
      "done",
      "bash",
      script};
  args.insert(args.end(), words.begin(), words.end());
  return RunProgram("/usr/bin/env", args, {}, directory);
}

struct Case {
  std::vector<std::string> words;
  std::vector<std::string> offered;  // in any order
};

void ExpectOffers(const std::string& script, const std::string& directory,
                  std::span<const Case> cases) {
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += "[" + word + "]";
    SCOPED_TRACE(shown);
    const ProgramRun run = Complete(script, c.words, directory);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> offered = Lines(run.out);
    std::vector<std::string> expected = c.offered;
    std::sort(offered.begin(), offered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
  }
}

// Every option name that --help shows: "-j" and "--jobs" from "  -j, --jobs N".
std::vector<std::string> HelpOptionNames() {
  std::vector<std::string> names;
  for (const std::string& line : Lines(command::HelpText(run::KindsOfRun()))) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || first < 2 || line[first] != '-') continue;
    std::string_view column = std::string_view(line).substr(first);
    column = column.substr(0, column.find("  "));
    while (!column.empty()) {
      const size_t comma = column.find(", ");
      const std::string_view name = column.substr(0, comma);
      names.emplace_back(name.substr(0, name.find(' ')));
      column = comma == std::string_view::npos ? "" : column.substr(comma + 2);
    }
  }
  return names;
}

class CompletionScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"config.json", "cfg-old.json", "report.jsonl", "-x.json"}) {
      dir_.Write(name, "");
    }
    std::filesystem::create_directory(dir_.Path("state"));
  }
  const testing_support::TempDir dir_{"unhost-completion"};
};

TEST_F(CompletionScriptTest, LoadsInBash) {
  const ProgramRun run = RunProgram("/usr/bin/env", {"bash", "-n", UNHOST_COMPLETION});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(CompletionScriptTest, OffersEveryOptionOfHelp) {
  const std::vector<std::string> names = HelpOptionNames();
  ASSERT_GE(names.size(), 19u);  // 14 options, 5 of them with a short name too
  const Case cases[] = {
      {{"unhost", "-"}, names},
      {{"unhost", "--checkp"}, {"--checkpoint"}},
      {{"unhost", "-k", "--dry"}, {"--dry-run"}},
      // Options stand after the configuration path too.
      {{"unhost", "config.json", "-"}, names},
      {{"unhost", "config.json", "-n", "--dry"}, {"--dry-run"}},
  };
  ExpectOffers(UNHOST_COMPLETION, dir_.path(), cases);
  // Other options may begin with "--ch" too; --checkpoint is among them.
  const ProgramRun ch = Complete(UNHOST_COMPLETION, {"unhost", "--ch"}, dir_.path());
  const std::vector<std::string> offered = Lines(ch.out);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "--checkpoint"), offered.end()) << ch.out;
  for (const std::string& word : offered) EXPECT_TRUE(word.starts_with("--ch")) << word;
}

TEST_F(CompletionScriptTest, OffersFilesAndValuesWhereTheyAreTaken) {
  const std::vector<std::string> all_files = {"config.json", "cfg-old.json", "report.jsonl",
                                              "-x.json", "state"};
  const Case cases[] = {
      // A file after an option that takes one, in each form bash may split
      // "--report=VALUE" into.
      {{"unhost", "--report", "re"}, {"report.jsonl"}},
      {{"unhost", "--report", "=", "re"}, {"report.jsonl"}},
      {{"unhost", "--report", "="}, all_files},
      {{"unhost", "--report=re"}, {"--report=report.jsonl"}},
      {{"unhost", "--failed-keys", "st"}, {"state"}},
      // Shard examples; nothing for a number.
      {{"unhost", "--shard", ""}, {"0/2", "1/2", "0/4", "1/4", "2/4", "3/4"}},
      {{"unhost", "--shard", "=", "1"}, {"1/2", "1/4"}},
      {{"unhost", "--jobs", ""}, {}},
      {{"unhost", "-kj", ""}, {}},
      {{"unhost", "--max-time", "=", ""}, {}},
      // The configuration path, after flags and after options' values.
      {{"unhost", "c"}, {"config.json", "cfg-old.json"}},
      {{"unhost", "-kv", "co"}, {"config.json"}},
      {{"unhost", "--jobs", "8", "--report", "=", "r.jsonl", "-j8", "c"},
       {"config.json", "cfg-old.json"}},
      {{"unhost", "--", "-"}, {"-x.json"}},
      // After the path, options and their values; any other word is ignored.
      {{"unhost", "config.json", "--report", "re"}, {"report.jsonl"}},
      {{"unhost", "-v", "config.json", "--report=re"}, {"--report=report.jsonl"}},
      {{"unhost", "config.json", "--shard", "=", "1"}, {"1/2", "1/4"}},
      {{"unhost", "config.json", ""}, {}},
      {{"unhost", "config.json", "-n", "c"}, {}},
      {{"unhost", "--jobs", "8", "config.json", "-j", "4", "c"}, {}},
      // After "--" every word is an argument: no option, and only one path.
      {{"unhost", "config.json", "--", "-"}, {}},
      {{"unhost", "--", "config.json", "-"}, {}},
      {{"unhost", "--", "config.json", "c"}, {}},
  };
  ExpectOffers(UNHOST_COMPLETION, dir_.path(), cases);
}

TEST_F(CompletionScriptTest, ANewOptionCompletesWithNoEditOfTheScript) {
  auto source = platform::InputFile::Open(UNHOST_SOURCE_DIR "/doc/unhost.bash.in");
  ASSERT_TRUE(source) << source.error().text;
  auto text = source->ReadAll();
  ASSERT_TRUE(text) << text.error().text;
  const command::OptionRow rows[] = {
      {"schemes", 0, "LIST", "which schemes to strip"},
      {"restore", 'r', "FILE", "put back the backups of the keys in FILE"},
      {"private", 0, "", "a private bucket"},
  };
  auto script = CompletionScript(*text, rows);
  ASSERT_TRUE(script) << script.error().text;
  const std::string path = dir_.Write("completion.bash", *script);
  const Case cases[] = {
      {{"unhost", "-"}, {"--schemes", "--restore", "-r", "--private"}},
      {{"unhost", "--schemes", ""}, {"http", "https", "http,https"}},
      {{"unhost", "--schemes=http"}, {"--schemes=http", "--schemes=https", "--schemes=http,https"}},
      {{"unhost", "-r", "rep"}, {"report.jsonl"}},
      {{"unhost", "--private", "cf"}, {"cfg-old.json"}},
  };
  ExpectOffers(path, dir_.path(), cases);
}

}  // namespace
}  // namespace doc
