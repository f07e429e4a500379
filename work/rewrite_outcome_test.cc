/*
 * Pins the exact text a rewrite run gives for a key: its JSON report line, its verbose line, the
 * summary and progress counts, and the lines of a dry run. A Told row holds one key's figures.
 * FactsOf turns it into RewriteFacts, OutcomeOf feeds those to RewriteOutcome, and the result goes
 * to the batch formatter or tally; the dry-run tests call the line functions directly. Report
 * lines are also parsed back, so escaping is judged by what a reader gets, not only by how it
 * looks. The tests share no state, and the expected strings are literal, so a change of wording
 * has to be made here too.
 */
#include "work/rewrite_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "batch/key_reporter.h"
#include "batch/run_report.h"
#include "platform/crypto.h"
#include "platform/json_reader.h"
#include "playlist/rewrite_options.h"

namespace work {
namespace {

using namespace std::string_literals;

// One key's rewrite as its lines and report tell it.
struct Told {
  // The rows below fill the fields by position, so a new field belongs at the end, with a default;
  // one put in the middle would shift the values of the rows.
  uint64_t line = 0;
  std::string key;
  // Only a view: it has to name text that outlives the row, as the constants of the header do.
  std::string_view outcome;
  uint64_t lines_changed = 0, bytes_before = 0, bytes_after = 0;
  BackupState backup = BackupState::kOff;
  int attempts = 1;
  std::string error;
  // Last and defaulted, so that only rows for skipped keys need to give it.
  bool live = false;
};

// Designated initializers must follow the order in which RewriteFacts declares its members.
// found_rewritten is not named and keeps its default, false.
RewriteFacts FactsOf(const Told& t) {
  return {.lines_changed = t.lines_changed,
          .bytes_before = t.bytes_before,
          .bytes_after = t.bytes_after,
          .backup = t.backup,
          .dry_run = false,
          .verified = false,
          .live = t.live,
          .changes = {},
          .manifest = false,
          .left = {}};
}

batch::KeyOutcome OutcomeOf(const Told& t) {
  return RewriteOutcome(t.key, t.outcome, FactsOf(t), t.attempts, t.error);
}

// The qualified call below picks the formatter under test; this overload only builds its record
// from a row.
std::string ReportLine(const Told& t) {
  batch::KeyRecord record;
  record.line = t.line;
  record.key = t.key;
  record.outcome = OutcomeOf(t);
  return batch::ReportLine(record);
}

std::string VerboseLine(const Told& t) {
  return work::VerboseLine(t.key, t.outcome, FactsOf(t), t.attempts);
}

// A report line as a reader sees it; members that are missing keep "-" or
// UINT32_MAX.
struct Parsed {
  // Zero is a real value for these counts, as in lines_changed of an unchanged key, so a missing
  // member needs a mark that no row uses. The members are 32 bits wide although the facts hold 64,
  // so the rows keep to small numbers.
  uint32_t line = UINT32_MAX, lines_changed = UINT32_MAX, bytes_before = UINT32_MAX,
           bytes_after = UINT32_MAX, attempts = UINT32_MAX;
  std::string key = "-", key_base64 = "-", outcome = "-", backup = "-", error = "-";
};

// The fields point into p, so decoding writes straight to it, and a member that the text lacks
// leaves its mark in place.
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
  // An ASSERT cannot be used in a function that returns a value. After a failure p is still
  // returned, and the caller's comparisons report what differs.
  EXPECT_TRUE(decoded.has_value()) << decoded.error().text;
  return p;
}

// The report writes the standard base64 alphabet, while the decoder used here reads the URL one,
// so the two characters that differ are mapped first. The case below needs this: the bytes FF FE
// 20 of its key encode as "//4g", which becomes "__4g".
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
    Told in;
    // Whether the key is expected as key_base64, which is so for a key that is not valid UTF-8.
    // Control characters and even a NUL stay in the plain key, escaped; the s suffix on the last
    // row keeps the bytes after its NUL.
    bool base64;
  } cases[] = {
      {{1, "live/a.m3u8", kRewritten, 3, 300, 240, BackupState::kMade, 1, ""}, false},
      {{2, "b", kUnchanged, 0, 90, 90, BackupState::kExisted, 2, ""}, false},
      {{3, "q\"uo\\te\r\n\t<&>\x01 caf\xC3\xA9", batch::kFailed, 0, 0, 0, BackupState::kOff, 3,
        "Get http://cdn1/x: 404 Not Found"},
       false},
      {{4, "", kWouldRewrite, 1, 10, 3, BackupState::kOff, 1, ""}, false},
      {{5, "bad\xff\xfe utf8\r", batch::kFailed, 0, 0, 0, BackupState::kFailed, 1,
        "backup copy of key \"bad\xff\xfe utf8\r\" failed: status 599\nsecond line"},
       true},
      {{6, "nul\0inside"s, kUnchanged, 0, 7, 7, BackupState::kOff, 1, ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.line);
    const std::string line = ReportLine(c.in);
    // The report is read line by line, so a line break in a key or an error must come out escaped,
    // never as a raw byte.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    ASSERT_TRUE(line.starts_with("{\"line\":") && line.ends_with("}")) << line;
    const Parsed p = Parse(line);
    EXPECT_EQ(p.line, c.in.line);
    // A line carries one form of the key and not the other, so the absent one must still hold its
    // mark.
    if (c.base64) {
      EXPECT_EQ(p.key, "-");
      EXPECT_EQ(FromBase64(p.key_base64), c.in.key);
    } else {
      EXPECT_EQ(p.key_base64, "-");
      EXPECT_EQ(p.key, c.in.key);
    }
    EXPECT_EQ(p.outcome, c.in.outcome);
    EXPECT_EQ(p.lines_changed, c.in.lines_changed);
    EXPECT_EQ(p.bytes_before, c.in.bytes_before);
    EXPECT_EQ(p.bytes_after, c.in.bytes_after);
    EXPECT_EQ(p.backup, BackupStateName(c.in.backup));
    EXPECT_EQ(p.attempts, static_cast<uint32_t>(c.in.attempts));
    if (c.in.outcome == batch::kFailed) {
      // The message is text for people: bytes that are not UTF-8 become U+FFFD.
      std::string want = c.in.error;
      // Each bad byte becomes one U+FFFD of three bytes. The loop ends because EF BF BD contains
      // neither FF nor FE.
      for (size_t at; (at = want.find_first_of("\xff\xfe")) != std::string::npos;) {
        want.replace(at, 1, "\xEF\xBF\xBD");
      }
      EXPECT_EQ(p.error, want);
    } else {
      EXPECT_EQ(p.error, "-");
    }
  }
  // Parsing does not see the order of members, so whole lines are compared here as well.
  EXPECT_EQ(ReportLine({7, "k", kRewritten, 2, 20, 10, BackupState::kMade, 1, ""}),
            R"({"line":7,"key":"k","outcome":"rewritten","lines_changed":2,"bytes_before":20,)"
            R"("bytes_after":10,"backup":"made","attempts":1})");
  // A skipped key says why, right after its outcome.
  EXPECT_EQ(ReportLine({8, "live.m3u8", kSkipped, 0, 50, 50, BackupState::kOff, 1, "", true}),
            R"({"line":8,"key":"live.m3u8","outcome":"skipped","reason":"live","lines_changed":0,)"
            R"("bytes_before":50,"bytes_after":50,"backup":"off","attempts":1})");
}

// Scripts that read a report match these words, so they are spelled out here instead of being
// compared through the constants.
TEST(RunReportTest, NamesOutcomesAndBackups) {
  EXPECT_EQ(kRewritten, "rewritten");
  EXPECT_EQ(kUnchanged, "unchanged");
  EXPECT_EQ(batch::kFailed, "failed");
  EXPECT_EQ(kWouldRewrite, "would_rewrite");
  EXPECT_EQ(kSkipped, "skipped");
  EXPECT_EQ(BackupStateName(BackupState::kMade), "made");
  EXPECT_EQ(BackupStateName(BackupState::kExisted), "existed");
  EXPECT_EQ(BackupStateName(BackupState::kOff), "off");
  EXPECT_EQ(BackupStateName(BackupState::kFailed), "failed");
}

TEST(VerboseLineTest, SaysOutcomeBackupAndRetries) {
  const struct {
    Told in;
    std::string want;
  } cases[] = {
      {{1, "a.m3u8", kRewritten, 3, 0, 0, BackupState::kMade, 1, ""},
       R"("a.m3u8": rewritten (3 lines changed), backup made)"},
      {{1, "a", kRewritten, 1, 0, 0, BackupState::kOff, 2, ""},
       R"("a": rewritten (1 line changed), backup off, 2 attempts)"},
      {{1, "a", kUnchanged, 0, 0, 0, BackupState::kExisted, 1, ""},
       R"("a": unchanged, backup already there)"},
      {{1, "line\nbreak", batch::kFailed, 0, 0, 0, BackupState::kFailed, 4, "x"},
       R"("line\nbreak": failed, backup failed, 4 attempts)"},
      {{1, "a", kWouldRewrite, 2, 0, 0, BackupState::kOff, 1, ""},
       R"("a": would be rewritten (2 lines to change), backup off)"},
      // Nothing was copied, so nothing is said of a backup.
      {{1, "k", kSkipped, 0, 0, 0, BackupState::kOff, 1, "", true},
       R"("k": skipped, live playlist)"},
      {{1, "k", kSkipped, 0, 0, 0, BackupState::kOff, 3, "", true},
       R"("k": skipped, live playlist, 3 attempts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(VerboseLine(c.in), c.want);
  }
}

TEST(SummaryLineTest, CountsEveryOutcomeAndTheRate) {
  // One tally is built from the count names and others below start empty; both must give the same
  // kind of summary.
  batch::Tally counts(RewriteCounts());
  const Told outcomes[] = {
      {1, "a", kRewritten, 1, 0, 0, BackupState::kMade, 1, ""},
      {2, "b", kRewritten, 1, 0, 0, BackupState::kExisted, 1, ""},
      {3, "c", kUnchanged, 0, 0, 0, BackupState::kMade, 1, ""},
      {4, "d", batch::kFailed, 0, 0, 0, BackupState::kFailed, 1, "x"},
  };
  for (const Told& o : outcomes) batch::Count(counts, OutcomeOf(o));
  // Backups are counted apart from outcomes: the two made are those of keys a and c, though c is
  // unchanged. The rate is 4 keys / 2.0 s = 2.0.
  EXPECT_EQ(batch::SummaryLine(counts, RewriteCounts(), 2.0),
            "summary: 4 keys handled, 2 rewritten, 1 unchanged, 1 failed, 2 backups made, "
            "1 backup already there, 2.000 s, 2.0 keys/s");
  // With no time elapsed the rate is given as 0.0, not as the result of a division by zero.
  EXPECT_EQ(batch::SummaryLine(batch::Tally{}, RewriteCounts(), 0),
            "summary: 0 keys handled, 0 rewritten, 0 unchanged, 0 failed, 0 backups made, "
            "0 backups already there, 0.000 s, 0.0 keys/s");

  batch::Tally dry;
  batch::Count(dry, OutcomeOf({1, "a", kWouldRewrite, 1, 0, 0, BackupState::kOff, 1, ""}));
  batch::Count(dry, OutcomeOf({2, "b", kUnchanged, 0, 0, 0, BackupState::kOff, 1, ""}));
  // The count of keys that would be rewritten shows up only when there are some, while the
  // rewritten, unchanged and failed counts are said even at zero. The rate is 2 / 0.5 = 4.0.
  EXPECT_EQ(batch::SummaryLine(dry, RewriteCounts(), 0.5),
            "summary: 2 keys handled, 0 rewritten, 1 would be rewritten, 1 unchanged, 0 failed, "
            "0 backups made, 0 backups already there, 0.500 s, 4.0 keys/s");

  // Skipped keys are said once there are any, in the progress line too.
  batch::Tally live(RewriteCounts());
  batch::Count(live, OutcomeOf({1, "a", kSkipped, 0, 0, 0, BackupState::kOff, 1, "", true}));
  batch::Count(live, OutcomeOf({2, "b", kRewritten, 1, 0, 0, BackupState::kMade, 1, ""}));
  EXPECT_EQ(batch::SummaryLine(live, RewriteCounts(), 1),
            "summary: 2 keys handled, 1 rewritten, 0 unchanged, 1 skipped, 0 failed, "
            "1 backup made, 0 backups already there, 1.000 s, 2.0 keys/s");
  // The progress text leaves out the backups that the summary tells.
  EXPECT_EQ(batch::ProgressCountsText(live, RewriteCounts()),
            ", 1 rewritten, 0 unchanged, 1 skipped, 0 failed");
}

TEST(DryRunLinesTest, ShowTheKeyAndEachChangedLineQuoted) {
  EXPECT_EQ(DryRunLine("vod/a.m3u8", 2), R"("vod/a.m3u8": 2 lines would change)");
  EXPECT_EQ(DryRunLine("k\x1b", 1), R"("k\x1b": 1 line would change)");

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

// A playlist of `n` lines that would change, "http://cdn1/seg/I.ts" for the
// I-th; with `tags`, every other one is a tag line instead, whose URI changes.
std::string ChangingBody(size_t n, bool tags) {
  std::string body = "#EXTM3U\n";
  for (size_t i = 0; i < n; ++i) {
    body += "#EXTINF:1,\n";
    // The && binds tighter than the ?:, so tag lines stand at odd indexes and only with `tags`.
    body += tags && i % 2 == 1 ? "#EXT-X-MAP:URI=\"http://cdn1/seg/" + std::to_string(i) + ".ts\"\n"
                               : "http://cdn1/seg/" + std::to_string(i) + ".ts\n";
  }
  return body;
}

// However many lines would change, the first 1000 are shown, and then one line
// tells how many more, whichever rewrite makes them.
TEST(DryRunLinesTest, ShowTheFirstThousandChangesThenHowManyMore) {
  playlist::RewriteOptions tags;
  tags.tags = true;
  // A replacement that differs from the plain strip's empty one shows which rewrite made the
  // lines.
  tags.replacement = "//n";
  const struct {
    size_t changing;
    std::string last;  // the last line shown
  } cases[] = {
      {999, ""},
      {1000, ""},
      {1001, "... and 1 more line would change"},
      {1002, "... and 2 more lines would change"},
      {250000, "... and 249000 more lines would change"},
  };
  for (const auto& c : cases) {
    for (const bool with_options : {false, true}) {
      SCOPED_TRACE(std::to_string(c.changing) + (with_options ? " lines, with options" : " lines"));
      const std::string body = ChangingBody(c.changing, with_options);
      const std::vector<std::string> lines =
          with_options ? DryRunChangeLines(body, tags) : DryRunChangeLines(body);
      const size_t shown = std::min<size_t>(c.changing, 1000);
      // Two lines for each change shown, plus the closing line when there are more: 1001 changes
      // give 2 * 1000 + 1 = 2001.
      ASSERT_EQ(lines.size(), 2 * shown + (c.last.empty() ? 0 : 1));
      const std::string root = with_options ? "//n" : "";
      EXPECT_EQ(lines[0], R"(  before "http://cdn1/seg/0.ts")");
      EXPECT_EQ(lines[1], "  after  \"" + root + "/seg/0.ts\"");
      // The last pair shown is the change of line `shown`, from 1; a tag line there
      // with options.
      const std::string n = std::to_string(shown - 1);
      // Indexes start at 0, so with options the pair for 1000 changes ends at index 999, a tag
      // line, and the one for 999 ends at 998, a plain address.
      const bool tag = with_options && (shown - 1) % 2 == 1;
      EXPECT_EQ(lines[2 * shown - 2],
                tag ? R"(  before "#EXT-X-MAP:URI=\"http://cdn1/seg/)" + n + R"(.ts\"")"
                    : "  before \"http://cdn1/seg/" + n + ".ts\"");
      EXPECT_EQ(lines[2 * shown - 1],
                tag ? R"(  after  "#EXT-X-MAP:URI=\"//n/seg/)" + n + R"(.ts\"")"
                    : "  after  \"" + root + "/seg/" + n + ".ts\"");
      if (!c.last.empty()) {
        EXPECT_EQ(lines.back(), c.last);
      }
    }
  }
}

// A changed line is shown as every text from outside is: its first 1,024
// bytes, then how many more, whichever rewrite changed it, so that a playlist
// with a 20 MiB line gives a line of output, not 40 MB.
TEST(DryRunLinesTest, CutHugeLinesAfterTheirFirstBytes) {
  // These 11 bytes make the before line longer than the after line, so the two reach the limit of
  // 1024 at different paths: 1013 + 11 = 1024 is shown whole, 1014 cuts only the before line, and
  // 1025 cuts both, by 12 bytes and by 1.
  const std::string head = "http://cdn1";
  const struct {
    size_t path;  // bytes of the line after its host, "/" and then 'a's
    std::string before_note;
    std::string after_note;
  } cases[] = {
      {1024, "... (11 more bytes)", ""},
      {1013, "", ""},
      {1014, "... (1 more bytes)", ""},
      {1025, "... (12 more bytes)", "... (1 more bytes)"},
      {20u << 20, "... (" + std::to_string((20u << 20) + 11 - 1024) + " more bytes)",
       "... (" + std::to_string((20u << 20) - 1024) + " more bytes)"},
  };
  // Sets an option without changing the result for a plain address, so both overloads must give
  // the same two lines.
  playlist::RewriteOptions tags;
  tags.tags = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = "/" + std::string(c.path - 1, 'a');
    const std::string body = "#EXTM3U\n" + head + path + "\n";
    const std::string before = "  before \"" + (head + path).substr(0, 1024) + "\"" + c.before_note;
    const std::string after = "  after  \"" + path.substr(0, 1024) + "\"" + c.after_note;
    for (const std::vector<std::string>& lines :
         {DryRunChangeLines(body), DryRunChangeLines(body, tags)}) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], before);
      EXPECT_EQ(lines[1], after);
    }
    const std::string line = head + path;
    const playlist::RewrittenLine address{line, path};
    // The manifest overload gets its change ready-made, here as a span over a single element, and
    // must cut it just as the others do.
    const std::vector<std::string> manifest =
        DryRunChangeLines(std::span<const playlist::RewrittenLine>(&address, 1), 1);
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0], before);
    EXPECT_EQ(manifest[1], after);
  }
  // The cut counts the line's own bytes; what is shown of them is quoted.
  const std::string controls = "http://h/" + std::string(2000, '\t');
  std::string tabs;
  for (int i = 0; i < 1024 - 9; ++i) tabs += "\\t";
  EXPECT_EQ(DryRunChangeLines(controls)[0],
            "  before \"http://h/" + tabs + "\"... (985 more bytes)");
}

// A DASH manifest's counts are of addresses, in every line that tells them;
// the report keeps its member lines_changed.
TEST(DryRunLinesTest, CountAManifestsAddresses) {
  RewriteFacts facts;
  facts.lines_changed = 1;
  facts.manifest = true;
  // The helper above hides the header's function of the same name, but a call with `facts` still
  // finds it, through the namespace of its argument's type.
  EXPECT_EQ(VerboseLine("a.mpd", kRewritten, facts, 1),
            R"("a.mpd": rewritten (1 address changed), backup off)");
  facts.lines_changed = 2;
  EXPECT_EQ(VerboseLine("a.mpd", kWouldRewrite, facts, 1),
            R"("a.mpd": would be rewritten (2 addresses to change), backup off)");
  EXPECT_EQ(DryRunLine("a.mpd", 2, true), R"("a.mpd": 2 addresses would change)");
  EXPECT_NE(RewriteReportMembers(kRewritten, facts, 1, "").find(R"("lines_changed":2)"),
            std::string::npos);

  const std::vector<playlist::RewrittenLine> shown(1001, {"http://cdn1/a&amp;b", "/a&amp;b"});
  // One more change is handed over than may be shown, out of 1003 in all. The rest is counted from
  // the pairs shown, not from those handed over: 1003 - 1000 = 3. The &amp; stays as the manifest
  // wrote it.
  const std::vector<std::string> lines = DryRunChangeLines(shown, 1003);
  ASSERT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines[0], R"(  before "http://cdn1/a&amp;b")");
  EXPECT_EQ(lines[1], R"(  after  "/a&amp;b")");
  EXPECT_EQ(lines.back(), "... and 3 more addresses would change");
  // Below the limit the rest still comes from the total: 1 shown of 2 leaves 1, in the singular.
  EXPECT_EQ(DryRunChangeLines(std::span(shown).first(1), 2).back(),
            "... and 1 more address would change");
}

}  // namespace
}  // namespace work
