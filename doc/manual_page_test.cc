// The manual page, rendered by groff as a reader sees it: its OPTIONS are
// those of --help, name for name and word for word, and its CONFIGURATION
// names every member the configuration reader knows.
#include "doc/manual_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "command/config.h"
#include "command/options.h"
#include "platform/file.h"
#include "run/kinds.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/text_lines.h"

namespace doc {
namespace {

// One option as a document shows it: its names with the value ("-j, --jobs
// N") and its explanation.
struct Entry {
  std::string names;
  std::string help;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{" << entry.names << " | " << entry.help << "}";
}

using testing_support::Lines;

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// The option lines of --help: "  -j, --jobs N    handle up to ...".
std::vector<Entry> HelpEntries(const std::string& help) {
  std::vector<Entry> entries;
  for (const std::string& line : Lines(help)) {
    const std::string text = Trimmed(line);
    if (!line.starts_with("  ") || !text.starts_with('-')) continue;
    const size_t gap = text.find("  ");
    if (gap == std::string::npos) {
      ADD_FAILURE() << "no explanation on the help line " << line;
      continue;
    }
    entries.push_back({text.substr(0, gap), Trimmed(text.substr(gap))});
  }
  return entries;
}

// The page at `path` as plain text, with lines so long that no paragraph
// wraps; groff's warnings, all of them asked for, on standard error.
testing_support::ProgramRun Render(const std::string& path) {
  return testing_support::RunProgram(
      "/usr/bin/env", {"groff", "-man", "-Tascii", "-ww", "-P-cbou", "-rLL=1000n", path});
}

// The lines of the rendered section `name`, up to the next heading.
std::vector<std::string> Section(const std::string& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    const bool heading = !line.empty() && line[0] != ' ';
    if (heading) inside = line == name;
    if (inside && !heading) section.push_back(line);
  }
  return section;
}

// The tagged paragraphs of a rendered OPTIONS section whose tag is an
// option: the tag indented 7, and its text indented 14, below it or, when the
// tag is short enough, on the same line. A tag of six letters followed by a
// value ("--host PATTERN") looks the same but for the value's name, which is
// in capitals where a help text begins in lower case.
std::vector<Entry> PageEntries(const std::string& page) {
  constexpr size_t kTag = 7, kText = 14;
  std::vector<Entry> entries;
  for (const std::string& line : Section(page, "OPTIONS")) {
    if (line.starts_with("       -")) {
      const bool text_beside = line.size() > kText && line[kText - 1] == ' ' &&
                               line[kText] != ' ' &&
                               !std::isupper(static_cast<unsigned char>(line[kText]));
      if (text_beside) {
        entries.push_back({Trimmed(line.substr(kTag, kText - kTag)), line.substr(kText)});
      } else {
        entries.push_back({Trimmed(line), ""});
      }
    } else if (line.starts_with("              ") && !entries.empty()) {
      Entry& last = entries.back();
      last.help += (last.help.empty() ? "" : " ") + Trimmed(line);
    }
  }
  return entries;
}

std::string ReadFile(const std::string& path) {
  auto file = platform::InputFile::Open(path);
  if (!file) return "(" + file.error().text + ")";
  auto text = file->ReadAll();
  return text ? *text : "(" + text.error().text + ")";
}

TEST(ManualPageTest, ListsTheOptionsOfHelpWithTheSameWords) {
  const auto page = Render(UNHOST_MAN_PAGE);
  ASSERT_EQ(page.exit_code, 0) << page.err;
  EXPECT_EQ(page.err, "") << "groff warns";
  const std::vector<Entry> help = HelpEntries(command::HelpText(run::KindsOfRun()));
  ASSERT_GE(help.size(), 14u);
  EXPECT_EQ(PageEntries(page.out), help);
}

TEST(ManualPageTest, HasEverySectionAndDescribesEveryConfigurationMember) {
  const auto page = Render(UNHOST_MAN_PAGE);
  ASSERT_EQ(page.exit_code, 0) << page.err;
  for (const std::string heading :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "EXIT STATUS", "ENVIRONMENT",
        "FILES", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_FALSE(Section(page.out, heading).empty()) << heading;
  }
  const std::vector<std::string> configuration = Section(page.out, "CONFIGURATION");
  command::Config config;
  for (const auto& field : command::ConfigFields(config)) {
    const std::string tag = "       " + std::string(field.json_name);
    const bool described = std::any_of(
        configuration.begin(), configuration.end(),
        [&](const std::string& line) { return line == tag || line.starts_with(tag + " "); });
    EXPECT_TRUE(described) << "no paragraph for the member " << field.json_name;
  }
  EXPECT_NE(ReadFile(UNHOST_MAN_PAGE).find("unhost " UNHOST_VERSION), std::string::npos);
}

TEST(ManualPageTest, AnyTextOfTheTableComesOutAsWritten) {
  // What roff would take for requests, escapes or fonts, in every field.
  const command::OptionRow rows[] = {
      {"dot", 0, "", ".starts with a dot, and 'quotes' within"},
      {"quote", 'q', "WHO", "'starts with a quote"},
      {"back-slash", 0, "A\\B", "a \\fB backslash \\n and - dashes --like-this \\"},
      {"empty", 'e', "", ""},
  };
  const Entry expected[] = {
      {"--dot", ".starts with a dot, and 'quotes' within"},
      {"-q, --quote WHO", "'starts with a quote"},
      {"--back-slash A\\B", "a \\fB backslash \\n and - dashes --like-this \\"},
      {"-e, --empty", ""},
  };
  auto page =
      ManualPage(".TH T 1 \"\" \"t @VERSION@\"\n.SH OPTIONS\n@OPTIONS@\n.SH END\n", "9", rows);
  ASSERT_TRUE(page) << page.error().text;
  const testing_support::TempDir dir;
  const auto rendered = Render(dir.Write("t.1", *page));
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");
  EXPECT_EQ(PageEntries(rendered.out),
            std::vector<Entry>(std::begin(expected), std::end(expected)));
}

}  // namespace
}  // namespace doc
