/*
 * Checks that the count, offset and hash of the finished prefix move together, whatever the order
 * in which keys finish. Expected values are computed afresh from the raw lines, not taken from the
 * tracker. The cases cover reordering, keys that never finish, refused marks and a start behind an
 * earlier prefix.
 */
#include "batch/completion_tracker.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sha256.h"

namespace batch {
namespace {

// Four lines of a keys file, with the raw line ends the reader reports.
struct Line {
  std::string key;
  std::string line_end;
};
// The lines take 9, 2, 10 and 1 bytes, so prefixes end at 9, 11, 21 and 22. They include an empty
// key, a CRLF and a last line without an end.
const std::vector<Line> kLines = {{"a/1.m3u8", "\n"}, {"", "\r\n"}, {"b/22.m3u8", "\n"}, {"c", ""}};

// The first `n` lines' raw bytes.
std::string Prefix(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes += kLines[i].key + kLines[i].line_end;
  return bytes;
}

struct OrderCase {
  const char* name;
  std::vector<uint64_t> done;          // indices marked done, in this order
  std::vector<uint64_t> prefix_after;  // keys_done after each mark
};

TEST(CompletionTrackerTest, PrefixAdvancesOnlyOverUnbrokenFinishedKeys) {
  // In "middle first", marking 2 moves nothing, 0 gives a prefix of 1, and 1 then joins up with
  // the waiting 2 to give 3.
  const OrderCase cases[] = {
      {"in order", {0, 1, 2, 3}, {1, 2, 3, 4}},
      {"reversed", {3, 2, 1, 0}, {0, 0, 0, 4}},
      {"middle first", {2, 0, 1, 3}, {0, 1, 3, 4}},
      {"a key never done holds the prefix before it", {0, 2, 3}, {1, 1, 1}},
      {"the first key failing holds everything", {1, 2, 3}, {0, 0, 0}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionTracker tracker;
    for (size_t i = 0; i < kLines.size(); ++i) {
      EXPECT_EQ(tracker.Add(kLines[i].key, kLines[i].line_end), i);
    }
    EXPECT_EQ(tracker.sha256(), platform::Sha256Hex(""));
    for (size_t i = 0; i < c.done.size(); ++i) {
      SCOPED_TRACE("after marking " + std::to_string(c.done[i]));
      EXPECT_TRUE(tracker.Done(c.done[i]));
      const uint64_t want = c.prefix_after[i];
      EXPECT_EQ(tracker.keys_done(), want);
      EXPECT_EQ(tracker.offset(), Prefix(want).size());
      EXPECT_EQ(tracker.sha256(), platform::Sha256Hex(Prefix(want)));
      EXPECT_EQ(tracker.pending(), kLines.size() - want);
      // Marking only shifts keys from pending to the prefix, so the next index stays 4.
      EXPECT_EQ(tracker.next_index(), kLines.size());
    }
  }
}

TEST(CompletionTrackerTest, RefusesKeysThatAreNotPending) {
  CompletionTracker tracker;
  tracker.Add("a", "\n");
  tracker.Add("b", "\n");
  EXPECT_FALSE(tracker.Done(2));  // not added yet
  EXPECT_TRUE(tracker.Done(1));
  EXPECT_FALSE(tracker.Done(1));  // marked twice
  EXPECT_TRUE(tracker.Done(0));
  EXPECT_FALSE(tracker.Done(0));  // already within the prefix
  EXPECT_EQ(tracker.keys_done(), 2u);
  EXPECT_EQ(tracker.sha256(), platform::Sha256Hex("a\nb\n"));
}

TEST(CompletionTrackerTest, GoesOnAfterARecordedPrefix) {
  // Hashes the first two lines as an earlier run would have, giving a state of 11 bytes.
  platform::Sha256 prefix;
  prefix.Update(Prefix(2));
  CompletionTracker tracker(2, prefix);
  EXPECT_EQ(tracker.keys_done(), 2u);
  EXPECT_EQ(tracker.offset(), Prefix(2).size());
  EXPECT_EQ(tracker.Add(kLines[2].key, kLines[2].line_end), 2u);
  EXPECT_EQ(tracker.Add(kLines[3].key, kLines[3].line_end), 3u);
  // Indices count within the whole file, so the first key added here is 2, not 0.
  EXPECT_TRUE(tracker.Done(3));
  EXPECT_TRUE(tracker.Done(2));
  EXPECT_EQ(tracker.keys_done(), 4u);
  EXPECT_EQ(tracker.offset(), Prefix(4).size());
  EXPECT_EQ(tracker.sha256(), platform::Sha256Hex(Prefix(4)));
}

}  // namespace
}  // namespace batch
