/*
 * Runs DownloadPlaylist against small HTTP servers on the loopback address and checks what it
 * hands back: the body, or the error's text, status and wait. Where an answer is needed, a
 * LoopbackServer is started whose handler returns one fixed reply, and the fixture's transport
 * asks it. The address is built from the server's origin or port, so the server must be up before
 * the download and stay in scope until it is done. The last test starts none, since its address
 * fails to parse.
 */
#include "playlist/playlist_download.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/curl_transport.h"
#include "testing/gzip.h"
#include "testing/loopback_server.h"

namespace playlist {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// A transport of its own per test, so that no proxy variable of the machine
// and no connection of another test plays a part. Redirects, gzip, proxies and
// TLS are the HTTP client's and transport's, tested beside them.
class DownloadTest : public ::testing::Test {
 protected:
  // The cases of one test share this transport, each with a server of its own; it is built before
  // those servers and outlives them.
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
  // The whole request is compared, so an added header, such as Authorization or Cookie, fails here
  // just as a missing one does.
  EXPECT_EQ(requests[0].raw,
            "GET /live/a.m3u8 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "User-Agent: unhost-http/1.0\r\n"
                "Accept-Encoding: gzip\r\n"
                "\r\n");
}

TEST_F(DownloadTest, HandsBackTheDecodedBodyOrWhyItIsIncomplete) {
  const std::string playlist = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";
  struct Case {
    std::string name;
    Reply reply;
    // The playlist begins with "#", so the "!" mark cannot be taken for the start of an expected
    // body; it is cut off before the comparison.
    std::string expected;  // body, or error text when it starts with "!"
  } cases[] = {
      {"gzip",
       MakeReply(200, "OK", {{"Content-Encoding", "gzip"}}, testing_support::Gzip(playlist)),
       playlist},
      {"damaged gzip", MakeReply(200, "OK", {{"Content-Encoding", "gzip"}}, "not gzip"),
       "!gzip: incorrect header check"},
      {"cut short",
       [] {
         // The header promises 100 bytes and the body has 8. Closing the connection after them
         // lets the client see the end instead of waiting for the other 92.
         Reply reply = MakeReply(200, "OK", {{"Content-Length", "100"}}, "#EXTM3U\n");
         reply.close = true;
         return reply;
       }(),
       "!unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto body = DownloadPlaylist(transport_, server.origin() + "/a.m3u8");
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().text, c.expected.substr(1));
      // The server did answer 200; the failure lies in the body, so there is no status part to
      // give.
      EXPECT_EQ(RefusedStatus(body.error()), "") << "no refusal";
    } else {
      ASSERT_TRUE(body) << body.error().text;
      EXPECT_EQ(*body, c.expected);
    }
  }
}

TEST_F(DownloadTest, OnlyStatus200IsAPlaylist) {
  struct Case {
    int status;
    std::string reason;
  } cases[] = {{404, "Not Found"},
               {500, "Internal Server Error"},
               {204, "No Content"},
               {304, "Not Modified"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer server([&](const RecordedRequest&) {
      // HTTP gives 204 and 304 no body. The other replies carry one that could pass for a
      // playlist's address line, so the status has to decide.
      return MakeReply(c.status, c.reason, {},
                       c.status == 204 || c.status == 304 ? "" : "http://error/page\n");
    });
    const std::string address = server.origin() + "/a.m3u8";
    auto body = DownloadPlaylist(transport_, address);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text,
              "Get " + address + ": " + std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(body.error().status, c.status);
    EXPECT_EQ(RefusedStatus(body.error()), std::to_string(c.status) + " " + c.reason);
  }
}

// A refusal carries the wait its "Retry-After" asks for, as the service's do,
// so that a retry waits for it.
TEST_F(DownloadTest, RefusalCarriesItsRetryAfter) {
  // An HTTP date takes 29 characters and the closing zero. It is in GMT, hence gmtime_r.
  char date[64];
  const std::time_t in_an_hour = std::time(nullptr) + 3600;
  std::tm utc{};
  gmtime_r(&in_an_hour, &utc);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  struct Case {
    std::string value;
    // Without the header the wait is -1. A date gives the seconds left until it, which shrink
    // while the test runs, so ten seconds of slack are allowed.
    int at_least;
    int at_most;
  } cases[] = {{"", -1, -1}, {"7", 7, 7}, {date, 3590, 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    LoopbackServer server([&](const RecordedRequest&) {
      std::vector<std::pair<std::string, std::string>> headers;
      // The empty value means a reply without the header, not one with an empty header.
      if (!c.value.empty()) headers.emplace_back("Retry-After", c.value);
      return MakeReply(503, "Service Unavailable", headers);
    });
    auto body = DownloadPlaylist(transport_, server.origin() + "/a.m3u8");
    ASSERT_FALSE(body);
    EXPECT_GE(body.error().retry_after_seconds, c.at_least);
    EXPECT_LE(body.error().retry_after_seconds, c.at_most);
  }
}

TEST_F(DownloadTest, MessagesNeverShowAPassword) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(404, "Not Found"); });
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  auto body = DownloadPlaylist(transport_, "http://user:secret@" + at + "/a.m3u8");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text, "Get http://user:***@" + at + "/a.m3u8: 404 Not Found");
}

TEST_F(DownloadTest, AddressThatDoesNotParseSendsNothing) {
  auto body = DownloadPlaylist(transport_, "http://cdn1/%zz");
  ASSERT_FALSE(body);
  // The text starts with "parse" where a refusal starts with "Get": the address failed before it
  // became a request.
  EXPECT_EQ(body.error().text, "parse http://cdn1/%zz: invalid URL escape \"%zz\"");
}

}  // namespace
}  // namespace playlist
