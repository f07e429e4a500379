#include "batch/tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace batch {
namespace {

// A kind's counts: one said only once it is not zero, and one said only in
// the summary, with words that differ for one and for many.
using Said = CountName::Said;
constexpr CountName kNames[] = {
    {"polished", "polished", "polished", Said::kAlways, Said::kAlways},
    {kFailed, "failed", "failed", Said::kAlways, Said::kAlways},
    {"skipped", "skipped", "skipped", Said::kWhenCounted, Said::kWhenCounted},
    {"stamps_made", "stamp made", "stamps made", Said::kAlways, Said::kNever},
};

// `keys` handled, each counted under the names it lists.
Tally Counted(const std::vector<std::vector<std::string_view>>& keys) {
  Tally tally(kNames);
  for (const auto& names : keys) tally.CountKey(names);
  return tally;
}

TEST(TallyTest, TextsSayTheDeclaredCountsInTheirOrder) {
  const struct {
    std::string_view name;
    Tally tally;
    std::string counts;
    std::string progress;
  } cases[] = {
      {"nothing yet", Counted({}), "0 keys handled, 0 polished, 0 failed, 0 stamps made",
       ", 0 polished, 0 failed"},
      {"one of each", Counted({{"stamps_made", "polished"}, {kFailed}, {"skipped"}}),
       "3 keys handled, 1 polished, 1 failed, 1 skipped, 1 stamp made",
       ", 1 polished, 1 failed, 1 skipped"},
      {"many", Counted({{"polished", "stamps_made"}, {"polished", "stamps_made"}, {"skipped"}}),
       "3 keys handled, 2 polished, 0 failed, 1 skipped, 2 stamps made",
       ", 2 polished, 0 failed, 1 skipped"},
      {"one key", Counted({{"polished"}}), "1 key handled, 1 polished, 0 failed, 0 stamps made",
       ", 1 polished, 0 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountsText(c.tally, kNames), c.counts);
    EXPECT_EQ(ProgressCountsText(c.tally, kNames), c.progress);
  }
}

TEST(TallyTest, AddingKeepsNamesTheKindDoesNotDeclare) {
  // Read from a checkpoint of another version: a count no kind declares now.
  Tally earlier;
  earlier.SetHandled(4);
  earlier.Set("polished", 3);
  earlier.Set("buffed", 1);

  Tally job(kNames);
  job += earlier;
  job += Counted({{"polished", "stamps_made"}});
  EXPECT_EQ(job.handled(), 5u);
  EXPECT_EQ(
      job.counts(),
      (std::vector<std::pair<std::string, uint64_t>>{
          {"polished", 4}, {"failed", 0}, {"skipped", 0}, {"stamps_made", 1}, {"buffed", 1}}));
  // The texts say the declared counts only.
  EXPECT_EQ(CountsText(job, kNames), "5 keys handled, 4 polished, 0 failed, 1 stamp made");

  // A name one lacks counts as zero in the other.
  Tally bare;
  bare.SetHandled(5);
  bare.Set("polished", 4);
  bare.Set("stamps_made", 1);
  bare.Set("buffed", 1);
  EXPECT_EQ(job, bare);
  bare.Set(kFailed, 1);
  EXPECT_FALSE(job == bare);
}

}  // namespace
}  // namespace batch
