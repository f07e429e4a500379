// The time limits of one exchange, against a loopback server that trickles or
// stalls: a trickle must not outlast the overall limit, silence must not
// outlast the idle limit, and each message says where and which limit.
#include <gtest/gtest.h>

#include "platform/curl_transport.h"
#include "testing/loopback_server.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Each piece is the single byte "x", so `pieces` times `pause` is roughly how long the body lasts:
// 100 pieces at 50 ms make about 5 s.
Reply Trickle(std::string head, int pieces, milliseconds pause) {
  Reply reply(std::move(head));
  reply.trickle.assign(pieces, "x");
  reply.pause = pause;
  return reply;
}

TEST(CurlTransportLimits, EndsAnExchangeThatTricklesOrStalls) {
  // The announced 100 bytes match the 100 pieces of the first case; with a single piece the body
  // would stay 99 bytes short.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    std::string name;
    Reply reply;
    // In the order connect, idle, overall. Each case leaves one limit far shorter than the rest:
    // in the first, pauses of 50 ms stay well below the idle limit of 5000 ms, so the overall
    // limit of 600 ms is the one that ends the exchange.
    TransportLimits limits;
    std::string cause;
    ErrorKind kind;
    // True when the time-out strikes before a status line: the whole call fails then. Otherwise
    // the answer is returned and the failure sits in its body_error.
    bool before_status;
  } cases[] = {
      {"a byte every 50 ms outlasts the overall limit",
       Trickle(head, 100, milliseconds(50)),
       {milliseconds(5000), milliseconds(5000), milliseconds(600)},
       "timed out: the exchange took longer than its limit of 600 ms",
       ErrorKind::kCutShort,
       false},
      {"silence after the headers",
       Trickle(head, 1, milliseconds(3000)),
       {milliseconds(5000), milliseconds(300), milliseconds(10000)},
       "timed out: nothing sent or received for 300 ms",
       ErrorKind::kCutShort,
       false},
      {"silence before any answer",
       Trickle("", 1, milliseconds(3000)),
       {milliseconds(5000), milliseconds(300), milliseconds(10000)},
       "timed out: nothing sent or received for 300 ms",
       ErrorKind::kNoResponse,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    CurlTransport transport(ProxySettings{}, c.limits);
    Request request;
    request.url = *ParseUrl(server.origin() + "/a.m3u8");
    // Goes through Client because the expected text starts with "Get" and the address, which
    // RoundTrip alone does not add.
    auto response = Client(transport).Do(std::move(request));
    const std::string expected = "Get " + server.origin() + "/a.m3u8: " + c.cause;
    if (c.before_status) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().text, expected);
      EXPECT_EQ(response.error().kind, c.kind);
    } else {
      ASSERT_TRUE(response) << response.error().text;
      ASSERT_TRUE(response->body_error);
      EXPECT_EQ(response->body_error->text, expected);
      EXPECT_EQ(response->body_error->kind, c.kind);
    }
  }
}

}  // namespace
}  // namespace platform
