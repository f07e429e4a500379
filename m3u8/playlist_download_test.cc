/*
 * Runs DownloadPlaylist over real HTTP against a server on the loopback address. A typical test
 * gives LoopbackServer a handler that makes the reply, downloads through a transport of its own,
 * then checks the body or the exact error text. The requests the server recorded show what the
 * result alone cannot: how many were sent, with which headers, and over how many connections.
 * RedirectChain and Gzip prepare replies for the redirect and decoding tests.
 */
#include "m3u8/playlist_download.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/curl_transport.h"
#include "testing/loopback_server.h"

namespace m3u8 {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Compresses in a single deflate call. The output starts at deflateBound's worst-case size, so
// Z_FINISH has room to complete, and is then cut to the bytes really written.
std::string Gzip(std::string_view text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper, as the "gzip" content encoding requires.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A transport of its own per test, so that no proxy variable of the machine
// and no connection of another test plays a part.
class DownloadTest : public ::testing::Test {
 protected:
  platform::CurlTransport transport_{platform::ProxySettings{}};
};

TEST_F(DownloadTest, SendsOneAnonymousGet) {
  LoopbackServer server(
      [](const RecordedRequest&) { return MakeReply(200, "OK", {}, "#EXTM3U\n"); });
  auto body = DownloadPlaylist(transport_, server.origin() + "/live/a.m3u8");
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "#EXTM3U\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The whole request is compared byte for byte, so an added header, such as one with credentials
  // or cookies, fails the test just as a missing one does.
  EXPECT_EQ(requests[0].raw,
            "GET /live/a.m3u8 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "User-Agent: unhost-http/1.0\r\n"
                "Accept-Encoding: gzip\r\n"
                "\r\n");
}

TEST_F(DownloadTest, ReusesOneConnection) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK", {}, "x"); });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(DownloadPlaylist(transport_, server.origin() + "/a"));
  EXPECT_EQ(server.requests().size(), 5u);
  // Five downloads over one connection show that the transport keeps it open between calls and
  // that each reply leaves it fit for the next request.
  EXPECT_EQ(server.connections(), 1);
}

// Answers /r/N with a redirect to /r/N+1 until N reaches `hops`.
LoopbackServer::Handler RedirectChain(int hops, int status = 302) {
  return [=](const RecordedRequest& request) -> Reply {
    // Dropping the three characters of "/r/" leaves the number. With 9 hops, /r/0 to /r/8 redirect
    // and /r/9 answers with the playlist, which makes ten requests.
    const int n = std::stoi(request.target.substr(3));
    if (n < hops) {
      return MakeReply(status, "Redirect", {{"Location", "/r/" + std::to_string(n + 1)}});
    }
    return MakeReply(200, "OK", {}, "playlist");
  };
}

TEST_F(DownloadTest, FollowsNineRedirectsButNotTen) {
  {
    LoopbackServer server(RedirectChain(9));
    auto body = DownloadPlaylist(transport_, server.origin() + "/r/0");
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, "playlist");
    EXPECT_EQ(server.requests().size(), 10u);
  }
  {
    // One hop more: the tenth request, for /r/9, is answered with a redirect to /r/10. The limit
    // stops the download there, so the server still sees ten requests, and the error names the
    // Location as it was sent, not the full address.
    LoopbackServer server(RedirectChain(10));
    auto body = DownloadPlaylist(transport_, server.origin() + "/r/0");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, "Get /r/10: stopped after 10 redirects");
    EXPECT_EQ(server.requests().size(), 10u);
  }
}

TEST_F(DownloadTest, FollowsExactlyTheFourRedirectStatuses) {
  for (int status : {301, 302, 303, 307}) {
    SCOPED_TRACE(status);
    LoopbackServer server(RedirectChain(1, status));
    auto body = DownloadPlaylist(transport_, server.origin() + "/r/0");
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, "playlist");
  }
  // Both replies carry a Location, so only their status keeps them from being followed. The
  // request count of one proves that /elsewhere was not tried.
  struct Case {
    int status;
    std::string reason;
  } unfollowed[] = {{304, "Not Modified"}, {308, "Permanent Redirect"}};
  for (const auto& c : unfollowed) {
    SCOPED_TRACE(c.status);
    LoopbackServer server([&](const RecordedRequest&) {
      return MakeReply(c.status, c.reason, {{"Location", "/elsewhere"}});
    });
    const std::string address = server.origin() + "/r/0";
    auto body = DownloadPlaylist(transport_, address);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text,
              "Get " + address + ": " + std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(DownloadTest, ResolvesRelativeLocationAndNamesTheReferer) {
  LoopbackServer server([](const RecordedRequest& request) -> Reply {
    if (request.target == "/a/b/start.m3u8?x=1") {
      // Resolved against the directory /a/b/, "../c/next.m3u8" gives /a/c/next.m3u8, and the query
      // of the first address is not carried over. The Referer does keep that query.
      return MakeReply(302, "Found", {{"Location", "../c/next.m3u8"}});
    }
    return MakeReply(200, "OK", {}, "done");
  });
  ASSERT_TRUE(DownloadPlaylist(transport_, server.origin() + "/a/b/start.m3u8?x=1"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("Referer"), 0);
  EXPECT_EQ(requests[1].target, "/a/c/next.m3u8");
  EXPECT_EQ(requests[1].Header("Referer"), server.origin() + "/a/b/start.m3u8?x=1");
  EXPECT_EQ(requests[1].Header("Accept-Encoding"), "gzip");
}

TEST_F(DownloadTest, RedirectWithoutLocationFails) {
  // An empty Location names no target either.
  for (bool empty_header : {false, true}) {
    SCOPED_TRACE(empty_header);
    LoopbackServer server([&](const RecordedRequest&) {
      if (empty_header) return MakeReply(302, "Found", {{"Location", ""}});
      return MakeReply(302, "Found");
    });
    const std::string address = server.origin() + "/a";
    auto body = DownloadPlaylist(transport_, address);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, "Get " + address + ": 302 response missing Location header");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The error text can end up on the tool's output, so the password is masked while the user name
// and the rest of the address stay readable.
TEST_F(DownloadTest, MessagesNeverShowAPassword) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(404, "Not Found"); });
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  auto body = DownloadPlaylist(transport_, "http://user:secret@" + at + "/a.m3u8");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text, "Get http://user:***@" + at + "/a.m3u8: 404 Not Found");
}

TEST_F(DownloadTest, DecodesGzipOnly) {
  const std::string playlist = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";
  // The damaged body fails at once because it lacks gzip's leading bytes. The cut one keeps 15
  // bytes, more than the 10-byte header, so decoding starts properly and then runs out of input,
  // which gives a different error.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string sent;
    std::string expected;  // body, or error text when it starts with "!"
  } cases[] = {
      {"gzip", {{"Content-Encoding", "gzip"}}, Gzip(playlist), playlist},
      {"identity", {}, playlist, playlist},
      {"other encoding taken as it arrives",
       {{"Content-Encoding", "br"}},
       "raw-bytes",
       "raw-bytes"},
      {"damaged gzip",
       {{"Content-Encoding", "gzip"}},
       "not gzip at all",
       "!gzip: incorrect header check"},
      {"cut gzip", {{"Content-Encoding", "gzip"}}, Gzip(playlist).substr(0, 15), "!unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        [&](const RecordedRequest&) { return MakeReply(200, "OK", c.headers, c.sent); });
    auto body = DownloadPlaylist(transport_, server.origin() + "/a.m3u8");
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().text, c.expected.substr(1));
    } else {
      ASSERT_TRUE(body) << body.error().text;
      EXPECT_EQ(*body, c.expected);
    }
  }
}

TEST_F(DownloadTest, BodyShorterThanAnnouncedIsUnexpectedEof) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply = MakeReply(200, "OK", {{"Content-Length", "100"}}, "#EXTM3U\n");
    // Closing ends the body after 8 of the 100 announced bytes. On a connection left open, the
    // client would go on waiting for the other 92.
    reply.close = true;
    return reply;
  });
  auto body = DownloadPlaylist(transport_, server.origin() + "/a.m3u8");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text, "unexpected EOF");
}

TEST_F(DownloadTest, OnlyStatus200IsAPlaylist) {
  // 204 is a success status too, yet it is refused, since an empty result must not pass for a
  // playlist.
  struct Case {
    int status;
    std::string reason;
  } cases[] = {{404, "Not Found"}, {500, "Internal Server Error"}, {204, "No Content"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer server([&](const RecordedRequest&) {
      // The error page holds a line that looks like a playlist address, so taking it for a
      // playlist would give the rewrite something to strip and store. A 204 reply may not have a
      // body.
      return MakeReply(c.status, c.reason, {}, c.status == 204 ? "" : "http://error/page\n");
    });
    const std::string address = server.origin() + "/a.m3u8";
    auto body = DownloadPlaylist(transport_, address);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text,
              "Get " + address + ": " + std::to_string(c.status) + " " + c.reason);
  }
}

TEST_F(DownloadTest, AddressErrorsSendNothing) {
  // The first two addresses are what Client::url builds for the key "a.m3u8" when the domain is
  // empty or is "httpcdn1". The last one fails in parsing, before there is a request, so its
  // message begins with "parse" instead of "Get".
  struct Case {
    std::string address, error;
  } cases[] = {
      {"http:///a.m3u8", "Get http:///a.m3u8: http: no Host in request URL"},
      {"httpcdn1/a.m3u8", "Get httpcdn1/a.m3u8: unsupported protocol scheme \"\""},
      {"ftp://cdn1/a.m3u8", "Get ftp://cdn1/a.m3u8: unsupported protocol scheme \"ftp\""},
      {"http://cdn1/%zz", "parse http://cdn1/%zz: invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto body = DownloadPlaylist(transport_, c.address);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, c.error);
  }
}

TEST_F(DownloadTest, UnreachableServerNamesTheAddress) {
  int port;
  {
    LoopbackServer closed([](const RecordedRequest&) { return MakeReply(200, "OK"); });
    // The port is kept after the server is destroyed at the end of this block, so nothing should
    // be listening there when the download tries to connect.
    port = closed.port();
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/a.m3u8";
  auto body = DownloadPlaylist(transport_, address);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("Get " + address + ": ")) << body.error().text;
  // The wording of the cause is left open; the test only asks that some text follows the address.
  EXPECT_GT(body.error().text.size(), ("Get " + address + ": ").size());
}

TEST(DownloadProxy, GoesThroughTheProxyUnlessNoProxyNamesTheHost) {
  LoopbackServer proxy(
      [](const RecordedRequest&) { return MakeReply(200, "OK", {}, "via proxy"); });
  {
    platform::CurlTransport transport(platform::ProxySettings{proxy.origin(), "", ""});
    // Names under .invalid are reserved and never resolve, so a reply can only have come through
    // the proxy.
    auto body = DownloadPlaylist(transport, "http://cdn.invalid/live/a.m3u8");
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, "via proxy");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy is sent the full address as the request target, as it must learn from it where to
    // connect. The direct request further down carries only the path.
    EXPECT_EQ(requests[0].target, "http://cdn.invalid/live/a.m3u8");
    EXPECT_EQ(requests[0].Header("Host"), "cdn.invalid");
  }
  {
    // The proxy named here is dead; NO_PROXY sends the request straight to
    // the server.
    LoopbackServer server(
        [](const RecordedRequest&) { return MakeReply(200, "OK", {}, "direct"); });
    platform::CurlTransport transport(
        platform::ProxySettings{"http://127.0.0.1:1", "", "127.0.0.1"});
    auto body = DownloadPlaylist(transport, server.origin() + "/a.m3u8");
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, "direct");
    EXPECT_EQ(server.requests().at(0).target, "/a.m3u8");
  }
}

}  // namespace
}  // namespace m3u8
