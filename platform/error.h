#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// A failure, carried back along the call chain as a value. `text` is what the
// user is finally shown, built once where the failure is understood. `status`
// is the HTTP status of a peer's reply that was received but refused, 0 when no
// reply was judged, so that a caller can tell a refusal (and which one) from a
// peer it could not reach.
struct Error {
  std::string text;
  int status = 0;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string text, int status = 0) {
  return std::unexpected(Error{std::move(text), status});
}

}  // namespace platform
