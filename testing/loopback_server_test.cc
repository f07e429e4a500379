/*
 * Drives the loopback server through a bare TCP client and compares raw bytes, so the framing on
 * the wire is checked as well as the parsed result. The fixture's handler echoes the request body,
 * which lets an answer show what the server decoded, and the recorded requests are inspected once
 * the answers are in. Sizes passed to the client's reads are taken from the expected text, since a
 * read for more bytes than the server sends blocks until the connection ends. Separate tests cover
 * reply building, shutdown with connections open, and malformed framing.
 */
#include "testing/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {
namespace {

// A bare client socket, so that this test depends on nothing of our HTTP layer.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed socket() leaves fd_ negative, and the && then skips connect(), so connected_ is
    // false for either failure.
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error return; without it SIGPIPE would end the whole test binary.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Half-closes, so that a server waiting for more sees the end instead.
  void FinishSending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until `size` bytes have arrived or the peer closes.
  std::string Receive(size_t size) {
    std::string out;
    char chunk[4096];
    while (out.size() < size) {
      // Asks for no more than is still missing, so bytes of a following answer stay in the socket
      // for the next call. An early close or an error gives a shorter string, which the caller's
      // comparison then reports.
      const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, size - out.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

  // Reads until the peer closes; the server's side of the bargain when a
  // Reply asks for it.
  std::string ReceiveToEnd() { return Receive(size_t{1} << 20); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(MakeReplyTest, BuildsExactBytes) {
  struct Case {
    const char* name;
    Reply reply;
    const char* bytes;
  };
  // Content-Length is counted from the body, so "hi" gives 2 and no body gives 0. It is left out
  // when the caller supplies one in any letter case, or supplies Transfer-Encoding.
  const Case cases[] = {
      {"length added", MakeReply(200, "OK", {{"X-A", "1"}}, "hi"),
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\nhi"},
      {"empty body", MakeReply(404, "Not Found"),
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"length given is kept, even when it lies",
       MakeReply(200, "OK", {{"content-length", "10"}}, "abc"),
       "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc"},
      {"chunked framing given",
       MakeReply(200, "OK", {{"Transfer-Encoding", "chunked"}}, "0\r\n\r\n"),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"status beyond the standard range", MakeReply(614, "", {}, "{}"),
       "HTTP/1.1 614 \r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.bytes, c.bytes);
    EXPECT_FALSE(c.reply.close);
  }
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  // The echoed body makes a decoding mistake visible in the answer itself. Only the target
  // "/close" asks the server to end the connection after replying.
  LoopbackServer server_{[this](const RecordedRequest& request) {
    Reply reply = MakeReply(200, "OK", {}, "seen " + request.body);
    reply.close = request.target == "/close";
    return reply;
  }};

  // Spells out the expected bytes without MakeReply, so a mistake there cannot hide on both sides
  // of a comparison. For "seen hello" the length is 10.
  static std::string Answer(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  }
};

TEST_F(LoopbackServerTest, RecordsRequestsOfOneKeptAliveConnection) {
  // The repeated header differs in case and has spaces around its value: the parsed list must hold
  // "2" trimmed, while raw must keep every space.
  const std::string first =
      "POST /up?x=1 HTTP/1.1\r\nHost: a\r\nX-Twice: 1\r\nx-twice:  2 \r\nContent-Length: 5\r\n\r\n"
      "hello";
  // Chunks of 3 and 2 bytes join to "abcde". The extension ";ext=1" and the trailer must not reach
  // the body, yet both belong to raw, and the third request has to start right after the trailer's
  // blank line.
  const std::string second =
      "PUT /chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string third = "GET /plain HTTP/1.1\r\nHost: a\r\n\r\n";

  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(first));
  EXPECT_EQ(client.Receive(Answer("seen hello").size()), Answer("seen hello"));
  // The next two go out together: pipelined requests are answered in order.
  ASSERT_TRUE(client.Send(second + third));
  EXPECT_EQ(client.Receive(Answer("seen abcde").size() + Answer("seen ").size()),
            Answer("seen abcde") + Answer("seen "));

  // All three answers have arrived, so this relies on the server recording a request before its
  // answer goes out.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].raw, first);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/up?x=1");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "a"}, {"X-Twice", "1"}, {"x-twice", "2"}, {"Content-Length", "5"}};
  EXPECT_EQ(requests[0].headers, headers);
  // Two fields match without regard to case; Header gives the first one's value, and HeaderCount
  // counts both.
  EXPECT_EQ(requests[0].Header("X-TWICE"), "1");
  EXPECT_EQ(requests[0].HeaderCount("X-Twice"), 2);
  EXPECT_EQ(requests[0].Header("Absent"), "");
  EXPECT_EQ(requests[0].HeaderCount("Absent"), 0);
  EXPECT_EQ(requests[0].body, "hello");

  EXPECT_EQ(requests[1].raw, second);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "abcde");

  EXPECT_EQ(requests[2].raw, third);
  EXPECT_EQ(requests[2].body, "");

  for (const auto& request : requests) EXPECT_EQ(request.connection, 1);
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(LoopbackServerTest, ClosesWhenTheReplyOrTheClientAsks) {
  {
    RawClient client(server_.port());
    ASSERT_TRUE(client.Send("GET /close HTTP/1.1\r\n\r\n"));
    // The read goes on until the server closes, so equality proves both the answer and the close.
    // A connection wrongly kept alive would block here.
    EXPECT_EQ(client.ReceiveToEnd(), Answer("seen "));
  }
  {
    RawClient client(server_.port());
    // The handler leaves close unset for "/a", so here it is the request's own header that must
    // end the connection.
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(client.ReceiveToEnd(), Answer("seen "));
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 2);
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(LoopbackServerTest, AnswersExpectContinueBeforeTheBody) {
  RawClient client(server_.port());
  const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  ASSERT_TRUE(client.Send(head));
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // The body is held back until the interim answer is read; a server that waited for the body
  // first would leave both sides waiting.
  EXPECT_EQ(client.Receive(interim.size()), interim);
  ASSERT_TRUE(client.Send("xyz"));
  EXPECT_EQ(client.Receive(Answer("seen xyz").size()), Answer("seen xyz"));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].raw, head + "xyz");
}

TEST(LoopbackServerStopTest, StopsWithIdleAndHalfSentRequestsOpen) {
  // Held by pointer so that the test can destroy the server while both clients are still
  // connected.
  auto server =
      std::make_unique<LoopbackServer>([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
  RawClient idle(server->port());
  RawClient half(server->port());
  ASSERT_TRUE(idle.connected());
  // Announces 10 body bytes and sends 3, leaving the server waiting for 7 more when it is stopped.
  ASSERT_TRUE(half.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
  server.reset();
  // Both clients see the end of the stream; no request was completed.
  EXPECT_EQ(idle.ReceiveToEnd(), "");
  EXPECT_EQ(half.ReceiveToEnd(), "");
}

TEST(LoopbackServerStopTest, DropsMalformedFramingWithoutRecordingIt) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  struct Case {
    const char* name;
    const char* bytes;
  };
  // "1x" is not wholly a number, "zz" is not hexadecimal, and after the one-byte chunk "a" the
  // bytes "bc" stand where CRLF is due.
  const Case cases[] = {
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"chunk without its CRLF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc"},
  };
  // One server takes all the cases, so a dropped connection must not keep it from accepting the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(c.bytes));
    client.FinishSending();
    EXPECT_EQ(client.ReceiveToEnd(), "");
  }
  EXPECT_TRUE(server.requests().empty());
  // Connections count on acceptance, so all three appear although no request was recorded.
  EXPECT_EQ(server.connections(), 3);
}

}  // namespace
}  // namespace testing_support
