#include "platform/paced_transport.h"

#include <string>
#include <string_view>

namespace platform {
namespace {

// The text of a request that never went because its wait was cut short.
constexpr std::string_view kNotSentText = "not sent: the run was asked to stop";

}  // namespace

Result<Response> PacedTransport::RoundTrip(Request& request) {
  const PaceClock::TimePoint now = clock_->Now();
  const PaceClock::TimePoint start = pacer_->Reserve(now);
  // The slot is spent even when the wait is cut: the run is stopping, and a
  // slot given back could not be told apart from one used.
  if (start > now && !clock_->WaitUntil(start)) {
    return Fail(std::string(kNotSentText), 0, ErrorKind::kNotSent);
  }
  return inner_->RoundTrip(request);
}

}  // namespace platform
