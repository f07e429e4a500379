#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// One request as it arrived, byte for byte, and split for convenience.
struct RecordedRequest {
  std::string raw;  // request line, header block and body exactly as received
  std::string method;
  std::string target;  // as on the request line (absolute form through a proxy)
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;    // decoded from Content-Length or chunked framing
  int connection = 0;  // 1 for the first connection accepted, 2 for the next...
  // First value of a header, compared without regard to case; empty if absent.
  std::string Header(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
};

// What the server sends back: raw bytes, then the `trickle` pieces one by one,
// each after `pause`, then optionally the connection is closed (to cut a body
// short), with a reset instead of an orderly close when `reset` is set.
struct Reply {
  Reply() = default;
  explicit(false) Reply(std::string raw, bool close_after = false)
      : bytes(std::move(raw)), close(close_after) {}

  std::string bytes;
  bool close = false;
  std::vector<std::string> trickle;
  std::chrono::milliseconds pause{0};
  bool reset = false;
};

// Builds a response with a status line, the given header fields, a
// Content-Length header (unless `headers` already holds one) and the body.
Reply MakeReply(int status, std::string_view reason,
                std::vector<std::pair<std::string, std::string>> headers = {},
                std::string_view body = "");

// The header field of a reply whose body is the service's JSON.
inline const std::pair<std::string, std::string> kJsonContentType{"Content-Type",
                                                                  "application/json"};

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port that records every
// request it receives and answers each with what the handler returns. It keeps
// connections alive, serves them on its own threads and stops in its
// destructor.
class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  int connections() const;  // accepted so far
  // Accepted and not yet closed: once a client has gone and this is 0, every
  // byte it sent has been read and answered.
  int open_connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port of 127.0.0.1 that a loopback server has just left, for a peer that
// cannot be reached: a connection there is refused (the system does not hand a
// freed port on at once).
uint16_t ClosedLoopbackPort();

}  // namespace testing_support
