// The window's plan alone: no thread, and times given by the test.
#include "batch/key_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace batch {
namespace {

using namespace std::chrono_literals;
using Clock = KeyPlan::Clock;

// Leaves the record's line at its default, so keys made here are told apart by name alone.
KeyRecord Key(std::string name, bool ours = true) {
  KeyRecord record;
  record.key = std::move(name);
  record.ours = ours;
  return record;
}

// The keys handed out at `now` until none is, by name.
std::vector<std::string> HandOut(KeyPlan& plan, Clock::time_point now,
                                 std::vector<KeyPlan::Place*>& taken) {
  // Each Next() that gives a key counts it as running, so the loop ends at the jobs' bound even
  // while keys still wait. `taken` is appended to, never cleared: its indexes run on across calls
  // in the order keys were handed out.
  std::vector<std::string> names;
  std::optional<Clock::time_point> look_again;
  while (KeyPlan::Place* place = plan.Next(now, look_again)) {
    names.push_back(place->record.key);
    taken.push_back(place);
  }
  return names;
}

// Removes what it returns and stops at the first key that is unfinished or abandoned, so finished
// keys behind such a key stay in the plan.
std::vector<std::string> TakeFront(KeyPlan& plan) {
  std::vector<std::string> names;
  while (auto record = plan.TakeFinishedFront()) names.push_back(record->key);
  return names;
}

using Names = std::vector<std::string>;

TEST(KeyPlanTest, KeysGoOutInOrderAndComeBackInOrderWhateverOrderTheyFinishIn) {
  KeyPlan plan(2, true, {});
  const Clock::time_point t0{};
  for (const char* name : {"k1", "k2", "k3"}) EXPECT_TRUE(plan.Add(Key(name)));
  // Another shard's key is finished as it comes, and never handed out.
  EXPECT_FALSE(plan.Add(Key("other", false)));
  std::vector<KeyPlan::Place*> taken;
  EXPECT_EQ(HandOut(plan, t0, taken), (Names{"k1", "k2"})) << "two jobs, two keys at once";
  // Settling k2 brings the running keys from two to one, which is what lets k3 start below
  // although k1 still holds the front.
  EXPECT_TRUE(plan.Settle(*taken[1], Progress{}, t0));
  EXPECT_EQ(TakeFront(plan), Names{}) << "k2 waits for k1";
  EXPECT_EQ(HandOut(plan, t0, taken), Names{"k3"});
  EXPECT_TRUE(plan.Settle(*taken[0], Progress{}, t0));
  EXPECT_EQ(TakeFront(plan), (Names{"k1", "k2"}));
  // The pointer to k3 outlives the removal of k1 and k2, since a deque's pop_front leaves
  // references to other elements valid; taken[0] and taken[1] must not be used any more.
  EXPECT_TRUE(plan.Settle(*taken[2], Progress{}, t0));
  plan.KeysEnded();
  // True only after KeysEnded(), and with k3 and the other shard's key still in the plan: both are
  // past starting, though not yet taken.
  EXPECT_TRUE(plan.NothingToStart());
  EXPECT_EQ(TakeFront(plan), (Names{"k3", "other"}));
  EXPECT_TRUE(plan.Empty());
}

TEST(KeyPlanTest, AKeyWaitingToTryAgainComesBackWhenDueAndHoldsAJobOnlyWithItsPlaylist) {
  struct Case {
    const char* name;
    bool holds_playlist;
    Names at_once;  // handed out while k1 waits
  };
  const Case cases[] = {
      {"without a playlist it leaves its job to the next key", false, {"k3"}},
      {"with a playlist it keeps its job", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyPlan plan(2, true, {});
    const Clock::time_point t0{};
    for (const char* name : {"k1", "k2", "k3"}) plan.Add(Key(name));
    std::vector<KeyPlan::Place*> taken;
    ASSERT_EQ(HandOut(plan, t0, taken), (Names{"k1", "k2"}));
    // Read when the next key is looked for: k2 running plus a parked k1 with its playlist makes 2,
    // not below the two jobs, so k3 stays; without the playlist it is 1 and k3 starts.
    taken[0]->record.holds_playlist = c.holds_playlist;
    EXPECT_FALSE(plan.Settle(*taken[0], Progress{.done = false, .wait = 5s}, t0));
    // One running and one parked: a parked key counts as in flight with or without a playlist.
    EXPECT_EQ(plan.InFlight(), 2u);
    EXPECT_EQ(HandOut(plan, t0 + 1s, taken), c.at_once);
    std::optional<Clock::time_point> look_again;
    EXPECT_EQ(plan.Next(t0 + 4s, look_again), nullptr);
    EXPECT_EQ(look_again, t0 + 5s) << "when to look again";
    // Due, it goes before any key not started, even past the jobs' bound.
    KeyPlan::Place* again = plan.Next(t0 + 5s, look_again);
    // In the first case k2 and k3 are still running, so k1 makes three running keys with two jobs.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->record.key, "k1");
  }
}

TEST(KeyPlanTest, AFailureThatStopsTheRunAndAStopEndWhatStarts) {
  const Clock::time_point t0{};
  {
    KeyPlan plan(1, false, {});
    plan.Add(Key("k1"));
    plan.Add(Key("k2"));
    std::vector<KeyPlan::Place*> taken;
    ASSERT_EQ(HandOut(plan, t0, taken), Names{"k1"});
    // Set before Settle(), which reads the outcome to decide whether any further key may start.
    taken[0]->record.outcome.name = kFailed;
    plan.Settle(*taken[0], Progress{}, t0);
    // The only job is free again, so it is the failure and not the jobs' bound that holds k2 back.
    EXPECT_EQ(HandOut(plan, t0, taken), Names{})
        << "without --keep-going nothing follows a failure";
  }
  {
    KeyPlan plan(2, true, {});
    for (const char* name : {"k1", "k2", "k3"}) plan.Add(Key(name));
    std::vector<KeyPlan::Place*> taken;
    ASSERT_EQ(HandOut(plan, t0, taken), (Names{"k1", "k2"}));
    plan.Settle(*taken[0], Progress{.done = false, .wait = 1s}, t0);
    plan.StopStarting(true);
    // The waiting key is left for the next run, and everything after it.
    EXPECT_EQ(plan.InFlight(), 1u);
    // At 2s k1's wait of 1s would be over, but the stop has emptied the parked keys, and k3 may no
    // longer start.
    EXPECT_EQ(HandOut(plan, t0 + 2s, taken), Names{});
    plan.Settle(*taken[1], Progress{}, t0);
    // k2 is finished, yet the abandoned k1 at the front keeps it from being taken.
    EXPECT_EQ(TakeFront(plan), Names{});
    EXPECT_EQ(plan.FrontLine(), 0u);
  }
}

TEST(KeyPlanTest, HoldsNoMoreKeysOrKeyBytesThanItsLimits) {
  const Clock::time_point t0{};
  struct Case {
    WindowLimits limits;
    size_t room_for;  // keys of six bytes
  };
  const Case cases[] = {{{.max_keys = 3, .max_key_bytes = 1000}, 3},
                        {{.max_keys = 100, .max_key_bytes = 12}, 2}};
  for (const Case& c : cases) {
    KeyPlan plan(1, true, c.limits);
    // Numbers from 10 keep each name at six bytes. Room is checked before a key is added: with a
    // limit of 12 bytes, 0 and 6 leave room and 12 does not, so two keys go in.
    size_t added = 0;
    while (plan.HasRoom()) plan.Add(Key("key-" + std::to_string(10 + added++)));
    EXPECT_EQ(added, c.room_for);
    std::vector<KeyPlan::Place*> taken;
    HandOut(plan, t0, taken);
    plan.Settle(*taken[0], Progress{}, t0);
    ASSERT_EQ(TakeFront(plan).size(), 1u);
    EXPECT_TRUE(plan.HasRoom()) << "the front taken makes room";
  }
}

}  // namespace
}  // namespace batch
