#include "platform/paced_transport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until a wait moves it on, and that can be told
// to cut its waits short, as a stop does.
class FakeClock final : public PaceClock {
 public:
  struct State {
    TimePoint now{};
    bool stopped = false;
    std::vector<TimePoint> waits;
  };
  explicit FakeClock(State& state) : state_(state) {}
  TimePoint Now() const override { return state_.now; }
  bool WaitUntil(TimePoint when) const override {
    // Recorded before the stop is looked at, so a wait that is cut short is counted too.
    state_.waits.push_back(when);
    if (state_.stopped) return false;
    state_.now = when;
    return true;
  }

 private:
  State& state_;
};

// Answers every request 200 and counts them.
class CountingTransport final : public Transport {
 public:
  explicit CountingTransport(int& sent) : sent_(sent) {}
  Result<Response> RoundTrip(Request&) override {
    ++sent_;
    Response response;
    response.status = 200;
    return response;
  }

 private:
  int& sent_;
};

TEST(PacedTransportTest, WorkersShareOnePaceAndWaitOnlyForTheirSlot) {
  Pacer pacer(2, 0);  // a slot every 500 ms
  FakeClock::State time;
  int sent = 0;
  PacedTransport first(pacer, std::make_unique<FakeClock>(time),
                       std::make_unique<CountingTransport>(sent));
  PacedTransport second(pacer, std::make_unique<FakeClock>(time),
                        std::make_unique<CountingTransport>(sent));
  Request request;
  ASSERT_TRUE(first.RoundTrip(request));
  EXPECT_TRUE(time.waits.empty()) << "the first slot is free";
  // The time is still 0, so this request gets the 500 ms slot and its wait moves the shared clock
  // there. The third then reserves at 500 ms and gets 1000 ms.
  ASSERT_TRUE(second.RoundTrip(request));
  ASSERT_TRUE(first.RoundTrip(request));
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(time.waits, (std::vector<PaceClock::TimePoint>{PaceClock::TimePoint{} + 500ms,
                                                           PaceClock::TimePoint{} + 1000ms}));
}

// Answers each request with the next status of `statuses` (200 once they
// are used up).
class StatusTransport final : public Transport {
 public:
  explicit StatusTransport(std::vector<int> statuses) : statuses_(std::move(statuses)) {}
  Result<Response> RoundTrip(Request&) override {
    Response response;
    response.status = 200;
    if (next_ < statuses_.size()) response.status = statuses_[next_++];
    return response;
  }

 private:
  std::vector<int> statuses_;
  size_t next_ = 0;
};

TEST(PacedTransportTest, ASlowDownAnswerHalvesThePaceOfEveryStage) {
  Pacer pacer(8, 0);
  FakeClock::State time;
  PacedTransport refused(pacer, std::make_unique<FakeClock>(time),
                         std::make_unique<StatusTransport>(std::vector<int>{429, 503}));
  PacedTransport other(pacer, std::make_unique<FakeClock>(time),
                       std::make_unique<StatusTransport>(std::vector<int>{}));
  Request request;
  ASSERT_EQ(refused.RoundTrip(request)->status, 429);
  EXPECT_EQ(pacer.per_second(), 4);
  EXPECT_EQ(pacer.slowest(), 4);
  // A 503 that does not say "slow down" is no such answer.
  ASSERT_EQ(refused.RoundTrip(request)->status, 503);
  EXPECT_EQ(pacer.per_second(), 4);
  // The other stage goes at the new pace: a slot every 250 ms, a little less
  // as fine answers raise it again.
  time.waits.clear();
  ASSERT_TRUE(other.RoundTrip(request));
  ASSERT_TRUE(other.RoundTrip(request));
  ASSERT_EQ(time.waits.size(), 2u);
  const auto gap =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.waits[1] - time.waits[0]);
  EXPECT_GE(gap, 200ms);
  EXPECT_LE(gap, 250ms);
}

TEST(PacedTransportTest, AWaitCutShortSendsNothing) {
  Pacer pacer(1, 0);
  FakeClock::State time;
  int sent = 0;
  PacedTransport paced(pacer, std::make_unique<FakeClock>(time),
                       std::make_unique<CountingTransport>(sent));
  Request request;
  ASSERT_TRUE(paced.RoundTrip(request));
  // The slot at 0 is used, so the next request has to wait, and that wait now fails.
  time.stopped = true;
  auto cut = paced.RoundTrip(request);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::kNotSent);
  EXPECT_EQ(cut.error().text, "not sent: the run was asked to stop");
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(time.waits.size(), 1u);
}

}  // namespace
}  // namespace platform
