/*
 * Tests ServiceErrorFromResponse on replies that travel through a real client and a loopback
 * server, so headers, declared length and read errors arise as they do in use. Each test builds a
 * Reply, passes it through Receive and checks the resulting error. The cases cover where the
 * message comes from, the remaining fields, and a body that ends too early.
 */
#include "storage/service_error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/chosen_reply.h"
#include "testing/loopback_server.h"

namespace storage {
namespace {

using testing_support::MakeReply;
using testing_support::Reply;

// Replies as they come off the wire, from a loopback service whose next
// answer the test chooses.
class ServiceErrorTest : public testing_support::ChosenReplyTest {
 protected:
  // Sets the server's next answer and then makes the one request that collects it, so the order of
  // the two matters.
  platform::Response Receive(Reply reply) {
    Answer(std::move(reply));
    platform::Request request;
    request.url = platform::ParseUrl(server_.origin() + "/p").value();
    auto response = client_.Do(std::move(request));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed exchange is recorded here and the test goes on with a
    // default Response.
    EXPECT_TRUE(response) << response.error().text;
    return response ? std::move(*response) : platform::Response{};
  }

  // Base class members are built first, so transport_ exists by the time the client takes it.
  platform::Client client_{transport_};
};

TEST_F(ServiceErrorTest, MessageComesFromAJsonBodyOnlyWhenOneIsAnnounced) {
  const auto& kJson = testing_support::kJsonContentType;
  // The first rows reach the body: "error" is used if it is there and not empty, otherwise the
  // whole body is the message. Text after the first JSON value is ignored. The later rows stop
  // before the body, each for its own reason: a content type that is absent, different or in other
  // letter case, an empty body, or a status of 299 or below.
  static const struct {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string message;
  } kCases[] = {
      {"JSON", 401, {kJson}, R"({"error":"bad token"})", "bad token"},
      {"JSON with charset",
       614,
       {{"Content-Type", "application/json; charset=utf-8"}},
       R"({"error":"file exists","errno":614})",
       "file exists"},
      {"not JSON", 400, {kJson}, "<<not json>>", "<<not json>>"},
      {"empty error", 400, {kJson}, R"({"error":""})", R"({"error":""})"},
      {"no error member", 400, {kJson}, R"({"key":"k"})", R"({"key":"k"})"},
      {"JSON array", 400, {kJson}, "[1,2]", "[1,2]"},
      {"first value only", 400, {kJson}, R"({"error":"e"} trailing)", "e"},
      {"HTML", 500, {{"Content-Type", "text/html"}}, R"({"error":"hidden"})", ""},
      {"no content type", 500, {}, R"({"error":"hidden"})", ""},
      {"upper-case type", 500, {{"Content-Type", "Application/JSON"}}, R"({"error":"x"})", ""},
      {"empty JSON body", 404, {kJson}, "", ""},
      {"success status", 201, {kJson}, R"({"error":"not read"})", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ServiceError error =
        ServiceErrorFromResponse(Receive(MakeReply(c.status, "Whatever", c.headers, c.body)));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.status_code, c.status);
    // The conversion must keep the message unadorned, even when it is empty, and keep the status,
    // since RefusalOf tells refusals apart by kind and status.
    const platform::Error as_error = error.ToError();
    EXPECT_EQ(as_error.text, c.message);
    EXPECT_EQ(as_error.status, c.status);
    EXPECT_EQ(as_error.kind, platform::ErrorKind::kRefused);
  }
}

// The body also has an unknown member "x" holding an array, which must be skipped without spoiling
// the known ones.
TEST_F(ServiceErrorTest, CarriesKeyNumberAndRequestId) {
  ServiceError error = ServiceErrorFromResponse(Receive(
      MakeReply(612, "", {{"Content-Type", "application/json"}, {"X-Reqid", "req-1"}},
                R"({"error":"no such file or directory","key":"a/b","errno":612,"x":[1]})")));
  EXPECT_EQ(error.message, "no such file or directory");
  EXPECT_EQ(error.key, "a/b");
  EXPECT_EQ(error.error_number, 612);
  EXPECT_EQ(error.request_id, "req-1");
  EXPECT_EQ(error.status_code, 612);

  // Without a readable JSON body only the status and request id are known.
  error = ServiceErrorFromResponse(Receive(MakeReply(204, "No Content", {{"X-Reqid", "req-2"}})));
  // Status 204 is below 300, so the function returns before looking at the body. The request id is
  // still there because it is copied before that check.
  EXPECT_EQ(error.message, "");
  EXPECT_EQ(error.key, "");
  EXPECT_EQ(error.error_number, 0);
  EXPECT_EQ(error.request_id, "req-2");
  EXPECT_EQ(error.status_code, 204);
}

TEST_F(ServiceErrorTest, BodyCutShortGivesTheReadError) {
  Reply reply =
      MakeReply(500, "Internal Server Error",
                {{"Content-Type", "application/json"}, {"Content-Length", "100"}}, R"({"error":)");
  // The body has 9 of the 100 declared bytes. Closing the connection makes the reader meet the end
  // instead of waiting for the other 91.
  reply.close = true;
  // The exchange itself succeeds: the short body shows up as the response's body_error, whose text
  // becomes the message in place of the partial JSON.
  const ServiceError error = ServiceErrorFromResponse(Receive(reply));
  EXPECT_EQ(error.message, "unexpected EOF");
  EXPECT_EQ(error.status_code, 500);
}

}  // namespace
}  // namespace storage
