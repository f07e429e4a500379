#pragma once

#include <chrono>
#include <memory>

#include "platform/error.h"
#include "platform/http.h"
#include "platform/pacer.h"

namespace platform {

// Where a paced stage reads the time and waits for its slot.
class PaceClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PaceClock() = default;
  virtual TimePoint Now() const = 0;
  // Waits until `when`; false when the wait was cut short (a stop was asked
  // for), and the request must not go.
  [[nodiscard]] virtual bool WaitUntil(TimePoint when) const = 0;
};

// A transport stage that sends each request only in its slot of a pace shared
// with other stages (one per worker, the same pacer): every request that goes
// through counts, redirects and retries included. While it waits it holds
// nothing but its caller. A wait cut short sends nothing and returns an error
// of kind kNotSent.
class PacedTransport final : public Transport {
 public:
  // `pacer` must outlive the stage.
  PacedTransport(Pacer& pacer, std::unique_ptr<PaceClock> clock, std::unique_ptr<Transport> inner)
      : pacer_(&pacer), clock_(std::move(clock)), inner_(std::move(inner)) {}

  [[nodiscard]] Result<Response> RoundTrip(Request& request) override;

 private:
  Pacer* pacer_;
  std::unique_ptr<PaceClock> clock_;
  std::unique_ptr<Transport> inner_;
};

}  // namespace platform
