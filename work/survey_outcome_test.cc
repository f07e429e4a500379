/*
 * Checks the wording of a survey, first for single keys and then for a whole job. The first test
 * compares the verbose line, report members and figures built from given facts with exact strings.
 * The second feeds outcomes into one growing tally, so its later expectations depend on every key
 * counted before them.
 */
#include "work/survey_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/key_reporter.h"

namespace work {
namespace {

TEST(SurveyOutcomeTest, SaysEachKeysOriginsAndWhetherItIsLive) {
  // The braces fill SurveyFacts in declaration order: origins, addresses, live, unread_manifest.
  // Cases that give three values leave unread_manifest at its default, false.
  const struct {
    std::string_view name;
    SurveyFacts facts;
    std::string verbose;
    std::string report;
  } cases[] = {
      {"two origins",
       {{{"http://cdn1:8080", 58}, {"https://keys.example.com", 2}}, 60, false},
       "\"k\": 60 absolute addresses (http://cdn1:8080 58, https://keys.example.com 2)",
       R"(,"origins":{"http://cdn1:8080":58,"https://keys.example.com":2},"live":false)"},
      {"one address, live",
       {{{"https://cdn2", 1}}, 1, true},
       "\"k\": 1 absolute address (https://cdn2 1), live",
       R"(,"origins":{"https://cdn2":1},"live":true)"},
      {"none", {{}, 0, false}, "\"k\": no absolute address", R"(,"origins":{},"live":false)"},
      {"none, live",
       {{}, 0, true},
       "\"k\": no absolute address, live",
       R"(,"origins":{},"live":true)"},
      {"a manifest read by its lines",
       {{}, 0, false, true},
       "\"k\": a DASH manifest; read it with --dash",
       R"(,"origins":{},"live":false,"dash_manifest_unread":true)"},
      {"a manifest with addresses in its lines",
       {{{"http://a", 1}}, 1, false, true},
       "\"k\": 1 absolute address (http://a 1), a DASH manifest; read it with --dash",
       R"(,"origins":{"http://a":1},"live":false,"dash_manifest_unread":true)"},
      {"the others",
       {{{"http://a", 3}, {std::string(kOtherOrigins), 5}}, 8, false},
       "\"k\": 8 absolute addresses (http://a 3, (other origins) 5)",
       R"j(,"origins":{"http://a":3,"(other origins)":5},"live":false)j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SurveyedOutcome takes the facts by value, so it moves the origins out of a copy and
    // c.facts.origins is still whole for the comparison below.
    const batch::KeyOutcome outcome = SurveyedOutcome("k", c.facts, 1);
    EXPECT_EQ(outcome.name, kSurveyed);
    EXPECT_EQ(outcome.verbose_line, c.verbose);
    EXPECT_EQ(outcome.report_members, c.report);
    EXPECT_EQ(outcome.figures, c.facts.origins);
    EXPECT_TRUE(outcome.lines.empty()) << "said only with -v";
  }
  // A failure carries its error as a report member and has no figures, so it adds no origin to the
  // job.
  const batch::KeyOutcome failed = SurveyFailedOutcome("Get http://d/k: 404 Not Found", 2);
  EXPECT_TRUE(failed.failed());
  EXPECT_EQ(failed.report_members, R"(,"error":"Get http://d/k: 404 Not Found")");
  EXPECT_TRUE(failed.figures.empty());
}

// The job's counts and origins, as the reporter tallies a key's outcome and
// the survey its figures, come out as the end lines.
TEST(SurveyEndLinesTest, OneLinePerOriginMostFirstThenTheKeys) {
  batch::Tally job(SurveyCounts());
  // Does both halves of the tallying: Count takes the outcome's name and extra counts, AddOrigins
  // its figures. Without the second call the end lines would hold no origins.
  const auto count = [&](const batch::KeyOutcome& outcome) {
    batch::Count(job, outcome);
    AddOrigins(job, outcome.figures);
  };
  count(SurveyedOutcome(
      "a", {{{"http://cdn1:8080", 58}, {"https://keys.example.com", 2}}, 60, false}, 1));
  count(SurveyedOutcome("b", {{{"http://cdn1:8080", 2}, {"http://b", 2}}, 4, true}, 1));
  // With 9 lines this outnumbers two of the named origins, yet it is expected after them all.
  count(SurveyedOutcome("c", {{{std::string(kOtherOrigins), 9}}, 9, false}, 1));
  count(SurveyedOutcome("d", {{}, 0, true}, 1));
  count(SurveyFailedOutcome("x", 1));
  EXPECT_EQ(SurveyEndLines(job), (std::vector<std::string>{
                                     "http://cdn1:8080 60 lines in 2 keys",
                                     "http://b 2 lines in 1 key",
                                     "https://keys.example.com 2 lines in 1 key",
                                     "(other origins) 9 lines in 1 key",
                                     "survey: 5 keys read, 3 with absolute addresses, 2 live, "
                                     "1 failed",
                                 }));
  // A job without keys still ends with the survey line, and with no origin lines before it.
  EXPECT_EQ(
      SurveyEndLines(batch::Tally(SurveyCounts())),
      std::vector<std::string>{"survey: 0 keys read, 0 with absolute addresses, 0 live, 0 failed"});
  // Manifests read by their lines only are counted last; a survey that read
  // them by their addresses counts addresses, not lines.
  count(SurveyedOutcome("e", {{}, 0, false, true}, 1));
  EXPECT_EQ(SurveyEndLines(job).back(),
            "survey: 6 keys read, 3 with absolute addresses, 2 live, 1 failed; 1 DASH manifest, "
            "read it with --dash");
  // A second manifest turns both the noun and the pronoun plural: "2 DASH manifests, read them".
  count(SurveyedOutcome("f", {{}, 0, false, true}, 1));
  EXPECT_EQ(SurveyEndLines(job).back(),
            "survey: 7 keys read, 3 with absolute addresses, 2 live, 1 failed; 2 DASH manifests, "
            "read them with --dash");
  // The tally is the same as above; the flag changes only the noun, not the number.
  EXPECT_EQ(SurveyEndLines(job, true)[0], "http://cdn1:8080 60 addresses in 2 keys");
  // The 7 keys are 6 surveyed plus 1 failed; the remaining counts overlap with the surveyed ones
  // and do not add to the total.
  EXPECT_EQ(batch::CountsText(job, SurveyCounts()),
            "7 keys handled, 6 surveyed, 1 failed, 3 with absolute addresses, 2 live, 2 DASH "
            "manifests read by their lines only");

  // A fresh tally with one of everything, to check the singular of line, key and "key read".
  batch::Tally one(SurveyCounts());
  batch::Count(one, SurveyedOutcome("a", {{{"http://a", 1}}, 1, false}, 1));
  AddOrigins(one, std::vector<OriginCount>{{"http://a", 1}});
  EXPECT_EQ(SurveyEndLines(one),
            (std::vector<std::string>{
                "http://a 1 line in 1 key",
                "survey: 1 key read, 1 with absolute addresses, 0 live, 0 failed"}));
}

}  // namespace
}  // namespace work
