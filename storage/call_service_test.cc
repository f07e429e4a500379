#include "storage/call_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/curl_transport.h"
#include "storage/client_identity.h"
#include "testing/chosen_reply.h"
#include "testing/loopback_server.h"

namespace storage {
namespace {

using testing_support::MakeReply;
using testing_support::Reply;

// Calls to a loopback service whose next answer the test chooses.
class CallServiceTest : public testing_support::ChosenReplyTest {
 protected:
  // The null body with length 0 still yields "Content-Length: 0", because CallService declares a
  // length for a POST even without a body.
  platform::Status Post(std::string_view endpoint, const CallOptions& options = {}) {
    return CallService(client_, "POST", endpoint, "application/x-www-form-urlencoded", nullptr, 0,
                       options);
  }

  // Built on the base fixture's transport, which is constructed before this member and destroyed
  // after it.
  platform::Client client_{transport_};
};

// Success hangs on the status code alone: a 200 carrying an error body passes, while 201 and 204
// fail although they are in the 2xx range.
TEST_F(CallServiceTest, OnlyStatus200Succeeds) {
  const auto& kJson = testing_support::kJsonContentType;
  static const struct {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool ok;
    // Expected error text; it stays empty when the reply yields no message, as for the 201 with
    // JSON and the 500 with HTML.
    std::string text;
  } kCases[] = {
      {"200 with a body", 200, {{"Content-Type", "text/plain"}}, "anything", true, ""},
      {"200 with an error body", 200, {kJson}, R"({"error":"no"})", true, ""},
      {"204", 204, {}, "", false, ""},
      {"201 with an error body", 201, {kJson}, R"({"error":"not read"})", false, ""},
      // The reply's message, as ServiceErrorFromResponse reads it, is the text.
      {"401 JSON", 401, {kJson}, R"({"error":"bad token"})", false, "bad token"},
      {"500 HTML", 500, {{"Content-Type", "text/html"}}, R"({"error":"hidden"})", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Answer(MakeReply(c.status, "Whatever", c.headers, c.body));
    const platform::Status result = Post(server_.origin() + "/p");
    // Has to be an ASSERT: the checks below read result.error(), which is only valid when the call
    // failed.
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().text);
    if (!c.ok) {
      EXPECT_EQ(result.error().text, c.text);
      EXPECT_EQ(result.error().status, c.status);
    }
  }
  // One request per call: nothing is retried.
  EXPECT_EQ(server_.requests().size(), std::size(kCases));
}

// Compares the raw request text, so a header that moves, doubles or changes its spelling fails the
// test. No reply is chosen here; the calls rely on the fixture answering 200 by default.
TEST_F(CallServiceTest, HeadersInOrderOnTheWire) {
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  CallOptions with_id;
  with_id.request_id = "rid-7";
  ASSERT_TRUE(CallService(client_, "POST", server_.origin() + "/up?x=1", "text/plain",
                          std::make_unique<platform::MemoryBody>(std::string("hello")), 5,
                          with_id));
  ASSERT_TRUE(Post(server_.origin() + "/copy/a"));
  CallOptions own_agent;
  own_agent.headers.Set("User-Agent", "mine/1.0");
  ASSERT_TRUE(Post(server_.origin() + "/copy/b", own_agent));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The full set of usual headers, with the length taken from the argument 5 for "hello" and the
  // request id placed before "User-Agent".
  EXPECT_EQ(requests[0].raw,
            "POST /up?x=1 HTTP/1.1\r\nHost: " + host +
                "\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nX-Reqid: rid-7\r\n"
                "User-Agent: " +
                ClientIdentity() + "\r\n\r\nhello");
  // Without a request id no "X-Reqid" line appears at all, not even an empty one.
  EXPECT_EQ(requests[1].raw, "POST /copy/a HTTP/1.1\r\nHost: " + host +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 0\r\nUser-Agent: " +
                                 ClientIdentity() + "\r\n\r\n");
  // The caller's headers are copied in before the usual ones are set, so "User-Agent" now comes
  // ahead of "Content-Type" and ClientIdentity() is not added.
  EXPECT_EQ(requests[2].raw, "POST /copy/b HTTP/1.1\r\nHost: " + host +
                                 "\r\nUser-Agent: mine/1.0\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 0\r\n\r\n");
}

TEST_F(CallServiceTest, HandsBackTheAnswerOnlyWhenWholeAndAskedFor) {
  std::string answer = "untouched";
  CallOptions wants_answer;
  wants_answer.answer = &answer;

  Answer(MakeReply(200, "OK", {{"Content-Type", "application/json"}}, R"({"fsize":3})"));
  ASSERT_TRUE(Post(server_.origin() + "/stat/a", wants_answer));
  EXPECT_EQ(answer, R"({"fsize":3})");

  // A refusal leaves the answer alone and is judged as ever.
  answer = "untouched";
  Answer(MakeReply(612, "", {{"Content-Type", "application/json"}}, R"({"error":"no such file"})"));
  platform::Status result = Post(server_.origin() + "/stat/b", wants_answer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "no such file");
  EXPECT_EQ(result.error().status, 612);
  EXPECT_EQ(answer, "untouched");

  // A 200 whose body is cut short is no success, whether the caller reads the
  // body or not: a copy so answered may not have been made.
  Reply cut = MakeReply(200, "OK", {{"Content-Length", "40"}}, R"({"fsize":3,)");
  cut.close = true;
  Answer(cut);
  for (CallOptions* options : {static_cast<CallOptions*>(nullptr), &wants_answer}) {
    result = Post(server_.origin() + "/copy/c", options ? *options : CallOptions{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, platform::ErrorKind::kCutShort) << result.error().text;
    EXPECT_EQ(answer, "untouched");
  }
}

// Blanks around the host are optional or repeatable, but a space has to end it. In the second case
// the leading blanks are skipped, the host stops at the space before the tab, and the remaining
// blanks are dropped ahead of the URL.
TEST_F(CallServiceTest, HostOverrideNotation) {
  const std::string origin = server_.origin();
  static const struct {
    std::string endpoint_head;  // the origin follows
    const char* host;
  } kCases[] = {
      {"-H up.example.test ", "up.example.test"},
      {"-H \t up.example.test \t ", "up.example.test"},
      {"-Hup.example.test ", "up.example.test"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.endpoint_head);
    // Requests add up over the loop, so each round compares with the count taken just before its
    // call.
    const size_t before = server_.requests().size();
    ASSERT_TRUE(Post(c.endpoint_head + origin + "/copy/x"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, "/copy/x");
    EXPECT_EQ(requests.back().Header("Host"), c.host);
    // The override has to replace the URL's own host, not add a second "Host" line.
    EXPECT_EQ(requests.back().HeaderCount("Host"), 1);
  }

  // Each of these lacks a space after a host: the first has no URL, the next two have no host, and
  // the last separates with a tab, which is skipped as a leading blank but does not end the host.
  for (const char* invalid : {"-H up.example.test", "-H", "-H   ", "-H\tup\thttp://127.0.0.1/"}) {
    SCOPED_TRACE(invalid);
    const platform::Status result = Post(invalid);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "invalid request url");
    EXPECT_EQ(result.error().status, 0);
  }
  // Still one request for each valid case: the invalid endpoints failed before anything was sent.
  EXPECT_EQ(server_.requests().size(), std::size(kCases));
}

// Two stages can refuse a request. The bad escape fails in ParseUrl; the "ftp" error names the
// method, which ParseUrl is never given, so it comes from the client.
TEST_F(CallServiceTest, RequestThatCannotBeBuiltIsNotSent) {
  const std::string bad = server_.origin() + "/a%zz";
  platform::Status result = Post(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "parse " + bad + ": invalid URL escape \"%zz\"");

  result = Post("ftp://127.0.0.1/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Post ftp://127.0.0.1/x: unsupported protocol scheme \"ftp\"");
  EXPECT_TRUE(server_.requests().empty());
}

TEST(CallServiceTransport, UnreachablePeerNamesMethodAndAddress) {
  const uint16_t port = testing_support::ClosedLoopbackPort();
  platform::CurlTransport transport{platform::ProxySettings{}};
  platform::Client client(transport);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/copy/x";
  const platform::Status result =
      CallService(client, "POST", url, "application/x-www-form-urlencoded", nullptr, 0);
  ASSERT_FALSE(result);
  const std::string prefix = "Post " + url + ": ";
  // Start and end are checked apart, leaving room for whatever the transport puts between them.
  // Status stays 0 because no reply came.
  EXPECT_TRUE(result.error().text.starts_with(prefix)) << result.error().text;
  // The cause is the transport's own description of the refused connection.
  EXPECT_TRUE(result.error().text.ends_with("Couldn't connect to server")) << result.error().text;
  EXPECT_EQ(result.error().status, 0);
}

}  // namespace
}  // namespace storage
