/*
 * Pins the exact text of the report, verbose, summary and dry-run lines. Report lines go through a
 * round trip: ReportLine turns a KeyOutcome into JSON, Parse reads it back, and the members are
 * compared with what went in. The other lines are compared as whole strings, so a changed plural,
 * word or number format shows up here. The tables fill KeyOutcome by position, which ties them to
 * the order of its fields.
 */
#include "run/run_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/crypto.h"
#include "platform/json_reader.h"

namespace run {
namespace {

using namespace std::string_literals;

// A report line as a reader sees it; members that are missing keep "-" or
// UINT32_MAX.
struct Parsed {
  uint32_t line = UINT32_MAX, lines_changed = UINT32_MAX, bytes_before = UINT32_MAX,
           bytes_after = UINT32_MAX, attempts = UINT32_MAX;
  // The "-" tells a missing member from an empty one: the case with the key "" must give back "",
  // while a line without an error leaves "-".
  std::string key = "-", key_base64 = "-", outcome = "-", backup = "-", error = "-";
};

// Each field entry ties a member name to the address of the variable in p that receives it. A
// failed decode is recorded but doesn't stop the test, so the caller still compares whatever p
// holds then.
Parsed Parse(const std::string& text) {
  Parsed p;
  const platform::json::Field fields[] = {
      {"line", &p.line},
      {"key", &p.key},
      {"key_base64", &p.key_base64},
      {"outcome", &p.outcome},
      {"lines_changed", &p.lines_changed},
      {"bytes_before", &p.bytes_before},
      {"bytes_after", &p.bytes_after},
      {"backup", &p.backup},
      {"attempts", &p.attempts},
      {"error", &p.error},
  };
  auto decoded = platform::json::DecodeFirstValue(text, "Report", fields);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().text;
  return p;
}

// Turns standard Base64 into the URL-safe alphabet that the platform decoder takes. The bytes FF
// FE 20 in the non-UTF-8 test key come out as "//4g", which becomes "__4g" here, so that case
// really needs the mapping.
std::string FromBase64(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  auto bytes = platform::Base64UrlDecode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or("");
}

TEST(ReportLineTest, IsOneJsonObjectThatGivesBackEveryField) {
  const struct {
    KeyOutcome in;
    // True when the key is not valid UTF-8 and must come back as key_base64. The accented letter
    // in case 3 is valid UTF-8, so that key stays plain.
    bool base64;
  } cases[] = {
      {{1, "live/a.m3u8", KeyResult::kRewritten, 3, 300, 240, BackupState::kMade, 1, ""}, false},
      {{2, "b", KeyResult::kUnchanged, 0, 90, 90, BackupState::kExisted, 2, ""}, false},
      {{3, "q\"uo\\te\r\n\t<&>\x01 caf\xC3\xA9", KeyResult::kFailed, 0, 0, 0, BackupState::kOff, 3,
        "Get http://cdn1/x: 404 Not Found"},
       false},
      {{4, "", KeyResult::kWouldRewrite, 1, 10, 3, BackupState::kOff, 1, ""}, false},
      {{5, "bad\xff\xfe utf8\r", KeyResult::kFailed, 0, 0, 0, BackupState::kFailed, 1,
        "backup copy of key \"bad\xff\xfe utf8\r\" failed: status 599\nsecond line"},
       true},
      {{6, "nul\0inside"s, KeyResult::kUnchanged, 0, 7, 7, BackupState::kOff, 1, ""}, false},
      // A restore's lines say nothing of backups: it makes none.
      {{8, "r", KeyResult::kRestored, 0, 0, 51, BackupState::kNotPart, 2, ""}, false},
      {{9, "r", KeyResult::kFailed, 0, 0, 0, BackupState::kNotPart, 1, "no backup"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.line);
    const std::string line = ReportLine(c.in);
    // A JSON Lines reader splits at line ends, so the raw CR and LF in some of these keys and
    // errors must come out escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    ASSERT_TRUE(line.starts_with("{\"line\":") && line.ends_with("}")) << line;
    const Parsed p = Parse(line);
    EXPECT_EQ(p.line, c.in.line);
    // Just one of the two key members may be present; the other must keep its "-".
    if (c.base64) {
      EXPECT_EQ(p.key, "-");
      EXPECT_EQ(FromBase64(p.key_base64), c.in.key);
    } else {
      EXPECT_EQ(p.key_base64, "-");
      EXPECT_EQ(p.key, c.in.key);
    }
    EXPECT_EQ(p.outcome, KeyResultName(c.in.outcome));
    EXPECT_EQ(p.lines_changed, c.in.lines_changed);
    EXPECT_EQ(p.bytes_before, c.in.bytes_before);
    EXPECT_EQ(p.bytes_after, c.in.bytes_after);
    // ReportLine leaves the member out for kNotPart, so the default survives the parse.
    EXPECT_EQ(p.backup, c.in.backup == BackupState::kNotPart ? "-" : BackupStateName(c.in.backup));
    EXPECT_EQ(p.attempts, static_cast<uint32_t>(c.in.attempts));
    if (c.in.outcome == KeyResult::kFailed) {
      // The message is text for people: bytes that are not UTF-8 become U+FFFD.
      std::string want = c.in.error;
      // Swaps each bad byte for the three bytes of U+FFFD, so "bad\xff\xfe" gets two replacement
      // characters. The loop ends because the new bytes EF BF BD are not in the searched set.
      for (size_t at; (at = want.find_first_of("\xff\xfe")) != std::string::npos;) {
        want.replace(at, 1, "\xEF\xBF\xBD");
      }
      EXPECT_EQ(p.error, want);
    } else {
      EXPECT_EQ(p.error, "-");
    }
  }
  // The round trip says nothing about the order of the members; these two literals fix it, and
  // show that a restore goes from bytes_after straight to attempts.
  EXPECT_EQ(ReportLine({7, "k", KeyResult::kRewritten, 2, 20, 10, BackupState::kMade, 1, ""}),
            R"({"line":7,"key":"k","outcome":"rewritten","lines_changed":2,"bytes_before":20,)"
            R"("bytes_after":10,"backup":"made","attempts":1})");
  EXPECT_EQ(ReportLine({7, "k", KeyResult::kWouldRestore, 0, 20, 10, BackupState::kNotPart, 1, ""}),
            R"({"line":7,"key":"k","outcome":"would_restore","lines_changed":0,"bytes_before":20,)"
            R"("bytes_after":10,"attempts":1})");
}

// The table above compares with the results of these same functions and so would not notice a
// changed word; the literals here do.
TEST(RunReportTest, NamesOutcomesAndBackups) {
  EXPECT_EQ(KeyResultName(KeyResult::kRewritten), "rewritten");
  EXPECT_EQ(KeyResultName(KeyResult::kUnchanged), "unchanged");
  EXPECT_EQ(KeyResultName(KeyResult::kFailed), "failed");
  EXPECT_EQ(KeyResultName(KeyResult::kWouldRewrite), "would_rewrite");
  EXPECT_EQ(BackupStateName(BackupState::kMade), "made");
  EXPECT_EQ(BackupStateName(BackupState::kExisted), "existed");
  EXPECT_EQ(BackupStateName(BackupState::kOff), "off");
  EXPECT_EQ(BackupStateName(BackupState::kFailed), "failed");
}

TEST(VerboseLineTest, SaysOutcomeBackupAndRetries) {
  // The cases cover singular and plural, attempts shown only above one, and a failure whose error
  // text "x" stays out of the line.
  const struct {
    KeyOutcome in;
    std::string want;
  } cases[] = {
      {{1, "a.m3u8", KeyResult::kRewritten, 3, 0, 0, BackupState::kMade, 1, ""},
       R"("a.m3u8": rewritten (3 lines changed), backup made)"},
      {{1, "a", KeyResult::kRewritten, 1, 0, 0, BackupState::kOff, 2, ""},
       R"("a": rewritten (1 line changed), backup off, 2 attempts)"},
      {{1, "a", KeyResult::kUnchanged, 0, 0, 0, BackupState::kExisted, 1, ""},
       R"("a": unchanged, backup already there)"},
      {{1, "line\nbreak", KeyResult::kFailed, 0, 0, 0, BackupState::kFailed, 4, "x"},
       R"("line\nbreak": failed, backup failed, 4 attempts)"},
      {{1, "a", KeyResult::kWouldRewrite, 2, 0, 0, BackupState::kOff, 1, ""},
       R"("a": would be rewritten (2 lines to change), backup off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(VerboseLine(c.in), c.want);
  }
}

TEST(SummaryLineTest, CountsEveryOutcomeAndTheRate) {
  RunCounts counts;
  // Backups are counted apart from outcomes: the unchanged key c adds to the backups made, giving
  // 2, while d's failed backup adds to neither backup count. The rate is 4 keys / 2.0 s = 2.0.
  const KeyOutcome outcomes[] = {
      {1, "a", KeyResult::kRewritten, 1, 0, 0, BackupState::kMade, 1, ""},
      {2, "b", KeyResult::kRewritten, 1, 0, 0, BackupState::kExisted, 1, ""},
      {3, "c", KeyResult::kUnchanged, 0, 0, 0, BackupState::kMade, 1, ""},
      {4, "d", KeyResult::kFailed, 0, 0, 0, BackupState::kFailed, 1, "x"},
  };
  for (const KeyOutcome& o : outcomes) counts.Add(o);
  EXPECT_EQ(SummaryLine(counts, 2.0),
            "summary: 4 keys handled, 2 rewritten, 1 unchanged, 1 failed, 2 backups made, "
            "1 backup already there, 2.000 s, 2.0 keys/s");
  // With no elapsed time the rate must print as 0.0 and not as the result of a division by zero.
  EXPECT_EQ(SummaryLine(RunCounts{}, 0),
            "summary: 0 keys handled, 0 rewritten, 0 unchanged, 0 failed, 0 backups made, "
            "0 backups already there, 0.000 s, 0.0 keys/s");

  // The "would be rewritten" part appears here but not in the summaries above, where its count is
  // 0. The rate is 2 keys / 0.5 s = 4.0.
  RunCounts dry;
  dry.Add({1, "a", KeyResult::kWouldRewrite, 1, 0, 0, BackupState::kOff, 1, ""});
  dry.Add({2, "b", KeyResult::kUnchanged, 0, 0, 0, BackupState::kOff, 1, ""});
  EXPECT_EQ(SummaryLine(dry, 0.5),
            "summary: 2 keys handled, 0 rewritten, 1 would be rewritten, 1 unchanged, 0 failed, "
            "0 backups made, 0 backups already there, 0.500 s, 4.0 keys/s");
}

TEST(DryRunLinesTest, ShowTheKeyAndEachChangedLineQuoted) {
  EXPECT_EQ(DryRunLine("vod/a.m3u8", 2), R"("vod/a.m3u8": 2 lines would change)");
  EXPECT_EQ(DryRunLine("k\x1b", 1), R"("k\x1b": 1 line would change)");

  // Mixes the edge cases: a CR stays in the quoted text, the https line is not listed, unprintable
  // host bytes are escaped, and the last address has neither path nor LF, so nothing is left of
  // it.
  const std::string body =
      "#EXTM3U\r\nhttp://cdn1:8080/seg/1.ts\r\n#EXTINF:1,\nhttps://x/y\nhttp://h\x1b\xff/z\n"
      "http://cdn2";
  const std::vector<std::string> want = {
      R"(  before "http://cdn1:8080/seg/1.ts\r")",
      R"(  after  "/seg/1.ts\r")",
      R"(  before "http://h\x1b\xff/z")",
      R"(  after  "/z")",
      R"(  before "http://cdn2")",
      R"(  after  "")",
  };
  EXPECT_EQ(DryRunChangeLines(body), want);
  EXPECT_TRUE(DryRunChangeLines("#EXTM3U\nseg.ts\n").empty());
}

}  // namespace
}  // namespace run
