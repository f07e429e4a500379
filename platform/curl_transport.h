#pragma once

#include <chrono>
#include <memory>

#include "platform/http.h"
#include "platform/proxy.h"

namespace platform {

// Sends requests over libcurl. One cache of connections is kept for the
// transport's life, so consecutive requests to the same host reuse one
// connection.
//
// On the wire: "Host" first, then the request's headers in their order, then
// "Content-Length" when the request has a body or is a POST and the headers do
// not name one. curl's own "Accept", "Expect" and default "Content-Type" are
// suppressed, so a peer gets exactly what the request says. Proxies are
// resolved by ProxySettings and handed to curl explicitly, so that curl's own
// environment rules never apply. Redirects are the Client's business, never
// curl's. A request whose reused connection turns out to be closed by the
// server is sent again once on a new one (curl's own rule), which a body that
// can rewind allows; nothing else is ever resent here.
// How long an exchange may take. An exchange is one request and its whole
// answer; the overall limit bounds a server that trickles bytes, the idle
// limit one that stops sending at all.
struct TransportLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};  // the TLS handshake included
  std::chrono::milliseconds idle{std::chrono::seconds(60)};     // nothing sent or received
  std::chrono::milliseconds overall{std::chrono::seconds(600)};
};

class FiberLoop;

class CurlTransport final : public Transport {
 public:
  // With a `loop`, an exchange asked for in one of its fibers goes over the
  // loop's connections, and the fiber gives the thread back while it is on
  // the wire; `loop` must outlive the transport.
  explicit CurlTransport(ProxySettings proxies = ProxySettings::FromEnvironment(),
                         TransportLimits limits = {}, FiberLoop* loop = nullptr);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> RoundTrip(Request& request) override;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  ProxySettings proxies_;
  TransportLimits limits_;
  FiberLoop* loop_;
};

}  // namespace platform
