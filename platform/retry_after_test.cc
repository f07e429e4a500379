/*
 * Checks both functions with tables of cases, each row traced by its own input so that a failure
 * names it. The clock is the fixed kNow, so the date rows give the same waits on every run.
 */
#include "platform/retry_after.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RetryAfter, SecondsOrTheTimeToItsDate) {
  // 1994-11-06 08:49:37 UTC
  constexpr std::time_t kNow = 784111777;
  // "1.5" and "soon" are not whole numbers, so they reach the date reader and fail there, while
  // "-1" and "99999999999" are settled as numbers. 08:50:37 is 60 seconds after kNow's 08:49:37.
  static const struct {
    const char* value;  // null: no header
    int seconds;
  } kCases[] = {
      {nullptr, -1},
      {"", -1},
      {"0", 0},
      {"1", 1},
      {"120", 120},
      {"-1", -1},
      {"1.5", -1},
      {"99999999999", -1},
      {"soon", -1},
      {"Sun, 06 Nov 1994 08:49:40 GMT", 3},    // IMF-fixdate
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60},  // the obsolete RFC 850 form
      {"Sun Nov  6 08:49:38 1994", 1},         // asctime's form
      {"Sun, 06 Nov 1994 08:49:30 GMT", 0},    // already past
      {"Sun, 06 Nov 1994 09:49:37 GMT", 3600},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    Headers headers;
    // A null row leaves the header out altogether, unlike the "" row, which sets it to nothing.
    if (c.value != nullptr) headers.Set("Retry-After", c.value);
    EXPECT_EQ(RetryAfterSeconds(headers, kNow), c.seconds);
  }
}

TEST(RetryAfter, AnswersThatAskToSlowDown) {
  // The 500 and 200 rows carry the telling words too, to show that the body counts only with a
  // 503.
  static const struct {
    int status;
    const char* body;
    bool slow_down;
  } kCases[] = {
      {429, "", true},
      {429, "anything", true},
      {503, R"({"error":"slow down"})", true},
      {503, R"({"error":"Slow Down, please"})", true},
      {503, "<Error><Code>SlowDown</Code></Error>", true},
      {503, R"({"error":"service unavailable"})", false},
      {503, "", false},
      {500, R"({"error":"slow down"})", false},
      {200, "slow down", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    Response response;
    response.status = c.status;
    response.body = c.body;
    EXPECT_EQ(AsksToSlowDown(response), c.slow_down);
  }
}

}  // namespace
}  // namespace platform
