/*
 * Checks how the client follows redirects and words its errors, by sending requests through a curl
 * transport to a server on the loopback interface. A test gives the server a handler that makes
 * each reply, calls the fixture's Get with an address, then compares the response or error text
 * and, where the server is still up, the requests it recorded. That record shows how many requests
 * left the client and with which headers.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/curl_transport.h"
#include "testing/loopback_server.h"

namespace platform {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// The client over a transport of its own per test, so that no proxy variable
// of the machine and no connection of another test plays a part.
class ClientTest : public ::testing::Test {
 protected:
  Result<Response> Get(std::string_view address) {
    auto url = ParseUrl(address);
    // A parse failure comes back as it is, without the method and address that Do puts in front of
    // its own errors.
    if (!url) return std::unexpected(url.error());
    Request request;
    request.url = std::move(*url);
    request.headers.Set("Accept-Encoding", "gzip");
    return Client(transport_).Do(std::move(request));
  }

  CurlTransport transport_{ProxySettings{}};
};

// Answers /r/N with a redirect to /r/N+1 until N reaches `hops`.
LoopbackServer::Handler RedirectChain(int hops, int status = 302) {
  // Captures by value, since the handler is called after this function has returned.
  return [=](const RecordedRequest& request) -> Reply {
    // Drops the three characters "/r/", so "/r/10" would leave 10.
    const int n = std::stoi(request.target.substr(3));
    if (n < hops) {
      return MakeReply(status, "Redirect", {{"Location", "/r/" + std::to_string(n + 1)}});
    }
    return MakeReply(200, "OK", {}, "playlist");
  };
}

TEST_F(ClientTest, FollowsNineRedirectsButNotTen) {
  {
    // /r/0 to /r/8 redirect and /r/9 answers 200: nine redirects, ten requests. Do returns the
    // tenth response before it looks at the limit.
    LoopbackServer server(RedirectChain(9));
    auto response = Get(server.origin() + "/r/0");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "playlist");
    EXPECT_EQ(server.requests().size(), 10u);
  }
  {
    LoopbackServer server(RedirectChain(10));
    auto response = Get(server.origin() + "/r/0");
    ASSERT_FALSE(response);
    // The tenth request, for /r/9, meets one more redirect and the limit stops the loop before an
    // eleventh. The text quotes the Location as the server wrote it, not resolved against the
    // origin.
    EXPECT_EQ(response.error().text, "Get /r/10: stopped after 10 redirects");
    EXPECT_EQ(server.requests().size(), 10u);
  }
}

TEST_F(ClientTest, FollowsExactlyTheFourRedirectStatuses) {
  for (int status : {301, 302, 303, 307}) {
    SCOPED_TRACE(status);
    LoopbackServer server(RedirectChain(1, status));
    auto response = Get(server.origin() + "/r/0");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "playlist");
    EXPECT_EQ(server.requests().size(), 2u);
  }
  // Any other status is the answer, Location or not.
  struct Case {
    int status;
    std::string reason;
  } unfollowed[] = {{304, "Not Modified"}, {308, "Permanent Redirect"}};
  for (const auto& c : unfollowed) {
    SCOPED_TRACE(c.status);
    LoopbackServer server([&](const RecordedRequest&) {
      return MakeReply(c.status, c.reason, {{"Location", "/elsewhere"}});
    });
    auto response = Get(server.origin() + "/r/0");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status_text, std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(ClientTest, ResolvesRelativeLocationAndNamesTheReferer) {
  LoopbackServer server([](const RecordedRequest& request) -> Reply {
    if (request.target == "/a/b/start.m3u8?x=1") {
      // Against /a/b/start.m3u8 the ".." steps from /a/b/ up to /a/, which gives /a/c/next.m3u8
      // without the old query.
      return MakeReply(302, "Found", {{"Location", "../c/next.m3u8"}});
    }
    return MakeReply(200, "OK", {}, "done");
  });
  ASSERT_TRUE(Get(server.origin() + "/a/b/start.m3u8?x=1"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("Referer"), 0);
  EXPECT_EQ(requests[1].target, "/a/c/next.m3u8");
  // Both addresses are http, so nothing holds the Referer back; it is the whole previous address,
  // query included.
  EXPECT_EQ(requests[1].Header("Referer"), server.origin() + "/a/b/start.m3u8?x=1");
  EXPECT_EQ(requests[1].Header("Accept-Encoding"), "gzip");
}

TEST_F(ClientTest, RedirectWithoutLocationFails) {
  // An empty Location names no target either.
  for (bool empty_header : {false, true}) {
    SCOPED_TRACE(empty_header);
    LoopbackServer server([&](const RecordedRequest&) {
      if (empty_header) return MakeReply(302, "Found", {{"Location", ""}});
      return MakeReply(302, "Found");
    });
    const std::string address = server.origin() + "/a";
    auto response = Get(address);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text, "Get " + address + ": 302 response missing Location header");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(ClientTest, AddressErrorsSendNothing) {
  struct Case {
    std::string address, error;
  } cases[] = {
      {"http:///a.m3u8", "Get http:///a.m3u8: http: no Host in request URL"},
      {"httpcdn1/a.m3u8", "Get httpcdn1/a.m3u8: unsupported protocol scheme \"\""},
      {"ftp://cdn1/a.m3u8", "Get ftp://cdn1/a.m3u8: unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto response = Get(c.address);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text, c.error);
  }
}

TEST_F(ClientTest, UnreachableServerNamesTheAddressWithoutItsPassword) {
  int port;
  {
    LoopbackServer closed([](const RecordedRequest&) { return MakeReply(200, "OK"); });
    // Only the number outlives this block; the server is gone before the client is asked to
    // connect.
    port = closed.port();
  }
  const std::string at = "127.0.0.1:" + std::to_string(port) + "/a.m3u8";
  auto response = Get("http://user:secret@" + at);
  ASSERT_FALSE(response);
  const std::string prefix = "Get http://user:***@" + at + ": ";
  EXPECT_TRUE(response.error().text.starts_with(prefix)) << response.error().text;
  // The cause must follow the prefix, so an error with the address alone would not pass.
  EXPECT_GT(response.error().text.size(), prefix.size());
}

}  // namespace
}  // namespace platform
