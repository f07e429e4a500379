#include "work/origin_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace work {
namespace {

std::string Host(size_t i) { return "http://h" + std::to_string(i) + ".example"; }

TEST(OriginTallyTest, CountsAddressesByOriginMostFirstThenByName) {
  OriginTally tally;
  for (const char* address :
       {"http://cdn1:8080/a.ts", "HTTP://CDN1:8080/b.ts", "https://keys.example.com/k1",
        "http://cdn1:8080/c.ts", "http://b/1", "http://a/1", "http://user@cdn1:8080/d.ts"}) {
    tally.Add(address);
  }
  EXPECT_EQ(tally.addresses(), 7u);
  EXPECT_EQ(tally.Sorted(), (std::vector<OriginCount>{{"http://cdn1:8080", 4},
                                                      {"http://a", 1},
                                                      {"http://b", 1},
                                                      {"https://keys.example.com", 1}}));
}

// A playlist that names more origins than are kept, or an origin too long to
// be a host's, counts them as the others, last whatever their number.
TEST(OriginTallyTest, KeepsAtMostTheBoundAndCountsTheRestAsOthers) {
  OriginTally tally;
  for (size_t i = 0; i < kMaxOrigins; ++i) tally.Add(Host(i) + "/1.ts");
  tally.Add(Host(kMaxOrigins) + "/1.ts");      // the 10,001st
  tally.Add(Host(kMaxOrigins + 1) + "/2.ts");  // and one more
  tally.Add(Host(0) + "/2.ts");                // a kept one is still counted by name
  tally.Add("http://" + std::string(kMaxOriginSize, 'x') + "/1.ts");
  const std::vector<OriginCount> sorted = tally.Sorted();
  ASSERT_EQ(sorted.size(), kMaxOrigins + 1);
  EXPECT_EQ(sorted.front(), (OriginCount{Host(0), 2}));
  EXPECT_EQ(sorted.back(), (OriginCount{std::string(kOtherOrigins), 3}));
  EXPECT_EQ(tally.addresses(), kMaxOrigins + 4);
}

TEST(AddOriginsTest, AddsLinesAndKeysAndReadsThemBackInOrder) {
  batch::Tally job;
  AddOrigins(job, std::vector<OriginCount>{{"http://cdn1:8080", 58}, {"https://keys.a", 2}});
  AddOrigins(job, std::vector<OriginCount>{{"https://keys.a", 60}});
  AddOrigins(job, std::vector<OriginCount>{{"http://b", 1}, {std::string(kOtherOrigins), 7}});
  EXPECT_EQ(TalliedOrigins(job), (std::vector<TalliedOrigin>{{"https://keys.a", 62, 2},
                                                             {"http://cdn1:8080", 58, 1},
                                                             {"http://b", 1, 1},
                                                             {std::string(kOtherOrigins), 7, 1}}));
}

// The bound holds for a job as for a key: once the tally keeps the bound's
// origins by name, a new one is one of the others, counted with the key's
// own others as one key; a kept origin goes on being counted by name.
TEST(AddOriginsTest, TheJobKeepsAtMostTheBound) {
  batch::Tally job;
  for (size_t i = 0; i < kMaxOrigins; ++i) {
    AddOrigins(job, std::vector<OriginCount>{{Host(i), 1}});
  }
  AddOrigins(job, std::vector<OriginCount>{{Host(0), 5},
                                           {Host(kMaxOrigins), 3},
                                           {Host(kMaxOrigins + 1), 2},
                                           {std::string(kOtherOrigins), 4}});
  AddOrigins(job, std::vector<OriginCount>{{Host(kMaxOrigins), 1}});
  const std::vector<TalliedOrigin> origins = TalliedOrigins(job);
  ASSERT_EQ(origins.size(), kMaxOrigins + 1);
  EXPECT_EQ(origins.front(), (TalliedOrigin{Host(0), 6, 2}));
  EXPECT_EQ(origins.back(), (TalliedOrigin{std::string(kOtherOrigins), 10, 2}));

  // What a checkpoint kept goes on under the same bound.
  batch::Tally resumed;
  for (const auto& [name, n] : job.counts()) resumed.Set(name, n);
  AddOrigins(resumed, std::vector<OriginCount>{{Host(kMaxOrigins + 2), 1}});
  EXPECT_EQ(TalliedOrigins(resumed).back(), (TalliedOrigin{std::string(kOtherOrigins), 11, 3}));
  EXPECT_EQ(TalliedOrigins(resumed).size(), kMaxOrigins + 1);
}

}  // namespace
}  // namespace work
