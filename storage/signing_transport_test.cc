/*
 * Tests SigningTransport by sending requests through a client to a loopback server and looking at
 * what arrived. The expected headers are fixed values computed outside the program, so the signing
 * code is not checked against itself. Besides the choice of what is signed, the tests cover
 * streamed bodies, a declared length shorter than the stream, an Authorization already present,
 * and a signing failure.
 */
#include "storage/signing_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/url.h"
#include "testing/chosen_reply.h"
#include "testing/loopback_server.h"
#include "testing/stream_body.h"

namespace storage {
namespace {

using testing_support::RecordedRequest;
using testing_support::StreamBody;

// Each computed as
//   printf '<signing text>' | openssl dgst -sha1 -hmac 'SK' -binary | basenc --base64url
constexpr char kPathOnly[] = "QBox AK:9p5Fl7l8EgeuLYVn8C0kpQOT5B8=";     // '/p\n'
// The body follows the newline directly, with none after it.
constexpr char kPathAndBody[] = "QBox AK:WEoRAmIBcKE2IGYjEIIH_v6TgNA=";  // '/p\na=1&b=2'

// Requests signed on their way to a loopback service that answers 200.
class SigningTransportTest : public testing_support::ChosenReplyTest {
 protected:
  // Takes the length apart from the body so that a test can declare one that does not match. A
  // null content type leaves the header out altogether, which is not the same as an empty value.
  platform::Request Post(std::unique_ptr<platform::Body> body, int64_t length,
                         const char* content_type) {
    platform::Request request;
    request.method = "POST";
    request.url = platform::ParseUrl(server_.origin() + "/p").value();
    if (content_type != nullptr) request.headers.Set("Content-Type", content_type);
    request.body = std::move(body);
    request.content_length = length;
    return request;
  }

  // Must be declared before client_: members are built in declaration order, and the client is
  // given this stage as its transport.
  SigningTransport signing_{Credentials{"AK", "SK"}, transport_};
  platform::Client client_{signing_};
};

TEST_F(SigningTransportTest, BodySignedOnlyWhenFormEncoded) {
  // All rows send the same 7 bytes, a=1&b=2, to the same path, so the signature differs only by
  // whether the body was included. The streamed form row must give the same signature as the one
  // in memory.
  static const struct {
    const char* name;
    const char* content_type;
    bool streamed;
    int64_t length;
    const char* authorization;
  } kCases[] = {
      {"form in memory", "application/x-www-form-urlencoded", false, 7, kPathAndBody},
      {"form streamed", "application/x-www-form-urlencoded", true, 7, kPathAndBody},
      {"charset parameter", "application/x-www-form-urlencoded; charset=utf-8", false, 7,
       kPathOnly},
      {"other type", "text/plain", true, 7, kPathOnly},
      {"no type", nullptr, false, 7, kPathOnly},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<platform::Body> body;
    if (c.streamed) {
      body = std::make_unique<StreamBody>("a=1&b=2");
    } else {
      body = std::make_unique<platform::MemoryBody>(std::string("a=1&b=2"));
    }
    auto response = client_.Do(Post(std::move(body), c.length, c.content_type));
    ASSERT_TRUE(response) << response.error().text;
    // The server's record grows with each pass of the loop, so the last entry is the request of
    // this case.
    const RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.Header("Authorization"), c.authorization);
    EXPECT_EQ(sent.HeaderCount("Authorization"), 1);
    // Signing has to read the body first, so this checks that a stream, too, still reaches the
    // server whole afterwards.
    EXPECT_EQ(sent.body, "a=1&b=2");
  }
}

TEST_F(SigningTransportTest, SendsExactlyTheSignedBytes) {
  // The stream holds more than is declared: only the declared bytes are signed and sent.
  auto response = client_.Do(
      Post(std::make_unique<StreamBody>("a=1&b=2&c=3"), 7, "application/x-www-form-urlencoded"));
  ASSERT_TRUE(response) << response.error().text;
  const RecordedRequest sent = server_.requests().back();
  EXPECT_EQ(sent.Header("Authorization"), kPathAndBody);
  // The stream holds 11 bytes but 7 are declared. Signature, header and body must agree on those
  // 7, or the service would compute a different signature from what it receives.
  EXPECT_EQ(sent.Header("Content-Length"), "7");
  EXPECT_EQ(sent.body, "a=1&b=2");
}

TEST_F(SigningTransportTest, ReplacesAnExistingAuthorization) {
  // The type is form-encoded but there is no body, so the path alone is signed and kPathOnly is
  // expected.
  platform::Request request = Post(nullptr, 0, "application/x-www-form-urlencoded");
  request.headers.Add("Authorization", "Bearer old");
  request.headers.Add("Authorization", "QBox stale");
  auto response = client_.Do(std::move(request));
  ASSERT_TRUE(response) << response.error().text;
  const RecordedRequest sent = server_.requests().back();
  // Two old values were added, so a count of 1 shows that both were replaced and not just the
  // first.
  EXPECT_EQ(sent.HeaderCount("Authorization"), 1);
  EXPECT_EQ(sent.Header("Authorization"), kPathOnly);
}

TEST_F(SigningTransportTest, SigningFailureSendsNothing) {
  // A body with a declared length of 0 makes signing fail with "no body".
  auto response = client_.Do(
      Post(std::make_unique<StreamBody>("a=1&b=2"), 0, "application/x-www-form-urlencoded"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, "Post " + server_.origin() + "/p: no body");
  EXPECT_TRUE(server_.requests().empty());
  // Not even a connection was opened, because signing comes before the inner transport is called.
  EXPECT_EQ(server_.connections(), 0);
}

}  // namespace
}  // namespace storage
