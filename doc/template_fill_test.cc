/*
 * Runs FillTemplate over tables of small templates and compares the filled text or the exact error
 * message. The cases of a test share one list of substitutions, so a template that lacks either
 * marker is bound to fail.
 */
#include "doc/template_fill.h"

#include <gtest/gtest.h>

#include <string>

namespace doc {
namespace {

TEST(FillTemplateTest, ReplacesEveryOccurrenceAndLeavesOtherAtSignsAlone) {
  // The value "y@z" brings in an '@' of its own, which must not count as a leftover marker.
  const Substitution substitutions[] = {{"@A@", "x"}, {"@LONG_NAME@", "y@z"}};
  const struct {
    std::string text, filled;
  } cases[] = {
      {"@A@ @LONG_NAME@", "x y@z"},
      {"@A@@A@-@LONG_NAME@\n@A@", "xx-y@z\nx"},
      // Not markers: bash's "${a[@]}", an address, a lone "@", "@lower@".
      {"@A@ ${a[@]} \"${b[@]}\" x@example.com @ @lower@ @LONG_NAME@",
       "x ${a[@]} \"${b[@]}\" x@example.com @ @lower@ y@z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto filled = FillTemplate(c.text, substitutions);
    ASSERT_TRUE(filled) << filled.error().text;
    EXPECT_EQ(*filled, c.filled);
  }
}

TEST(FillTemplateTest, AMissingOrUnknownMarkerIsAnError) {
  // The line feed belongs to the second marker, so "@B@ " does not match it and the message ends
  // in a line feed.
  const Substitution substitutions[] = {{"@A@", "x"}, {"@B@\n", "y\n"}};
  const struct {
    std::string text, error;
  } cases[] = {
      {"@A@ only", "template has no @B@\n"},
      {"@A@ @B@ without its line end", "template has no @B@\n"},
      {"@A@ @B@\n@C_D@", "template has an unknown marker @C_D@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto filled = FillTemplate(c.text, substitutions);
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error().text, c.error);
  }
}

}  // namespace
}  // namespace doc
