#include "platform/paced_transport.h"

#include <string>
#include <string_view>

#include "platform/retry_after.h"

namespace platform {
namespace {

// The text of a request that never went because its wait was cut short.
constexpr std::string_view kNotSentText = "not sent: the run was asked to stop";

}  // namespace

Result<Response> PacedTransport::RoundTrip(Request& request) {
  PaceClock::TimePoint started;
  for (;;) {
    const PaceClock::TimePoint now = clock_->Now();
    const PaceClock::TimePoint slot = pacer_->Reserve(now);
    // The slot is spent even when the wait is cut: the run is stopping, and a
    // slot given back could not be told apart from one used.
    if (slot > now && !clock_->WaitUntil(slot)) {
      return Fail(std::string(kNotSentText), 0, ErrorKind::kNotSent);
    }
    started = slot > now ? clock_->Now() : now;
    // Woken late, with others woken at the same moment: a new slot.
    if (pacer_->Start(started)) break;
  }
  auto response = inner_->RoundTrip(request);
  if (response) {
    if (AsksToSlowDown(*response)) {
      pacer_->SlowDown(started, clock_->Now());
    } else {
      pacer_->Fine(clock_->Now());
    }
  }
  return response;
}

}  // namespace platform
