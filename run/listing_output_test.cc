#include "run/listing_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace run {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

class ListingOutputTest : public ::testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const testing_support::TempDir temp_{"unhost-listing-output"};
  const std::string file_ = temp_.Path("keys.txt");
  const std::string temporary_ = temp_.Path("keys.txt.listing-tmp");
};

// FILE appears only once whole; a listing that ends otherwise leaves nothing.
TEST_F(ListingOutputTest, IsWholeOrAbsent) {
  {
    auto output = ListingOutput::Open(file_, stdout);
    ASSERT_TRUE(output) << output.error().text;
    EXPECT_EQ(output->temporary(), temporary_);
    output->Write("a.m3u8\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"keys.txt.listing-tmp"});
  }
  EXPECT_EQ(Names(), std::vector<std::string>{}) << "an output given up is removed";

  auto output = ListingOutput::Open(file_, stdout);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_FALSE(output->removed_leftover());
  output->Write("a.m3u8\n");
  ASSERT_TRUE(output->Commit());
  EXPECT_EQ(Names(), std::vector<std::string>{"keys.txt"});
  EXPECT_EQ(ReadFile(file_), "a.m3u8\n");
}

// A temporary that no listing holds is a killed one's: removed, said so, and
// none of its bytes reach FILE. One that a listing holds is never touched,
// and once that listing is gone its temporary is too.
TEST_F(ListingOutputTest, RemovesALeftoverAndNeverOneThatIsHeld) {
  temp_.Write("keys.txt.listing-tmp", "killed/half.m3u8\nkilled/ha");
  auto taken = ListingOutput::Open(file_, stdout);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_TRUE(taken->removed_leftover());
  EXPECT_EQ(ReadFile(temporary_), "") << "made anew";

  {
    auto second = ListingOutput::Open(file_, stdout);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "another listing is writing \"" + temporary_ +
                                       "\"; wait for it to end or name another file");
  }
  taken->Write("new.m3u8\n");
  ASSERT_TRUE(taken->Commit()) << "the refused one took nothing from the one that holds it";
  EXPECT_EQ(ReadFile(file_), "new.m3u8\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"keys.txt"});
}

// A link at the temporary's name is refused: what it points at is not ours.
TEST_F(ListingOutputTest, NeverFollowsALink) {
  const std::string elsewhere = temp_.Write("precious.txt", "precious\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), temporary_.c_str()), 0);
  auto output = ListingOutput::Open(file_, stdout);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text, "open " + temporary_ + ": too many levels of symbolic links");
  EXPECT_EQ(ReadFile(elsewhere), "precious\n");
  EXPECT_TRUE(fs::is_symlink(temporary_));
}

}  // namespace
}  // namespace run
