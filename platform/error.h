#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// What went wrong, as far as a caller deciding what to do next needs to know:
// whether to try again, and whether a peer answered at all. The text is for
// people; nothing should compare it to decide.
enum class ErrorKind {
  kOther,       // bad input, a refused body (too large, damaged gzip), a local fault
  kNoResponse,  // no answer came: name resolution, connection, TLS, a time-out before the status
  kCutShort,    // an answer began but its body did not arrive whole (reset, time-out, ended early)
  kRefused,     // a peer answered with a status that is not a success; `status` holds it
  kNotSent,     // the request never left: a stop was asked for while it waited for its turn
};

// A failure, carried back along the call chain as a value. `text` is what the
// user is finally shown, built once where the failure is understood. `status`
// is the HTTP status of a peer's reply that was received but refused, 0 when no
// reply was judged, so that a caller can tell a refusal (and which one) from a
// peer it could not reach.
struct Error {
  std::string text;
  int status = 0;
  ErrorKind kind = ErrorKind::kOther;
  // The wait a refusal's "Retry-After" asks for, in seconds; -1 without one.
  int retry_after_seconds = -1;
  // A refusal's own name for itself where the peer gives one (an S3 error
  // body's Code, "NoSuchBucket"); empty otherwise.
  std::string code = {};
  // The peer asked the client to slow down (429, or a 503 that says so): the
  // run's pace is the cure, not giving up on the key.
  bool slow_down = false;
  // The text quotes nothing from outside, only what the operator wrote (the
  // path of a file they named) and our own words, so it is shown byte for byte:
  // the operator must recognise their own path exactly as they wrote it.
  bool as_written = false;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

// A failure with a status is a refusal; one without is of `kind`.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string text, int status = 0,
                                                 ErrorKind kind = ErrorKind::kOther) {
  if (status != 0) kind = ErrorKind::kRefused;
  return std::unexpected(Error{std::move(text), status, kind});
}

}  // namespace platform
