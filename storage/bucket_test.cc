#include "storage/bucket.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/curl_transport.h"
#include "storage/client_identity.h"
#include "testing/loopback_server.h"

namespace storage {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

Bucket MakeBucket(platform::Transport& transport, std::string management_host,
                  std::string upload_endpoint = "") {
  BucketSettings settings;
  settings.name = "videos";
  settings.credentials = Credentials{"AK", "SK"};
  settings.management_host = std::move(management_host);
  settings.upload_endpoint = std::move(upload_endpoint);
  return Bucket(std::move(settings), transport);
}

TEST(BucketCopyTo, TellsMadeFromAlreadyThereFromRefused) {
  static const struct {
    const char* name;
    int status;
    const char* body;
    std::optional<CopyOutcome> outcome;  // none: an error
    const char* error;
  } kCases[] = {
      {"made", 200, "", CopyOutcome::kMade, ""},
      {"already there", 614, R"({"error":"file exists"})", CopyOutcome::kAlreadyThere, ""},
      {"refused", 631, R"({"error":"no such bucket"})", std::nullopt, "no such bucket"},
      {"refused without message", 612, "", std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RecordedRequest&) {
      return MakeReply(c.status, "", {{"Content-Type", "application/json"}}, c.body);
    });
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, server.origin());
    const auto copied = bucket.CopyTo("videos-bak", "a/b c");
    if (c.outcome) {
      ASSERT_TRUE(copied) << copied.error().text;
      EXPECT_EQ(*copied, *c.outcome);
    } else {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().text, c.error);
      EXPECT_EQ(copied.error().status, c.status);
      EXPECT_EQ(copied.error().kind, platform::ErrorKind::kRefused);
    }
    // One signed request, whatever the answer: nothing is retried.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // printf '/copy/dmlkZW9zOmEvYiBj/dmlkZW9zLWJhazphL2IgYw==\n' |
    //   openssl dgst -sha1 -hmac SK -binary | basenc --base64url
    EXPECT_EQ(requests[0].raw,
              "POST /copy/dmlkZW9zOmEvYiBj/dmlkZW9zLWJhazphL2IgYw== HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"
                  "User-Agent: " +
                  ClientIdentity() + "\r\nAuthorization: QBox AK:" +
                  platform::Base64UrlEncode(platform::HmacSha1(
                      "SK", "/copy/dmlkZW9zOmEvYiBj/dmlkZW9zLWJhazphL2IgYw==\n")) +
                  "\r\n\r\n");
  }
}

TEST(BucketCopyTo, UnreachableHostIsAnErrorWithoutStatus) {
  std::string gone;
  {
    LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
    gone = server.origin();
  }
  platform::CurlTransport transport;
  Bucket bucket = MakeBucket(transport, gone);
  const auto copied = bucket.CopyTo("videos-bak", "k");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().status, 0);
  EXPECT_TRUE(copied.error().text.starts_with("Post " + gone + "/copy/")) << copied.error().text;
}

// The policy inside a token, after checking that the token is signed with SK.
std::string PolicyOf(const std::string& token) {
  const size_t first = token.find(':');
  const size_t second = token.find(':', first + 1);
  EXPECT_EQ(token.substr(0, first), "AK");
  const std::string encoded = token.substr(second + 1);
  EXPECT_EQ(token.substr(first + 1, second - first - 1),
            platform::Base64UrlEncode(platform::HmacSha1("SK", encoded)));
  auto policy = platform::Base64UrlDecode(encoded);
  EXPECT_TRUE(policy) << encoded;
  return policy.value_or("");
}

TEST(BucketStore, SendsTheFormWithATokenForBucketAndKey) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  platform::CurlTransport transport;
  const std::string data = "#EXTM3U\n/seg1.ts\n";
  static const struct {
    const char* name;
    bool fixed_address;  // the "-H <host> <url>" form of the endpoint
  } kCases[] = {{"URL", false}, {"fixed address", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string endpoint =
        c.fixed_address ? "-H up.storage.test " + server.origin() : server.origin();
    Bucket bucket = MakeBucket(transport, "http://rs.unused.test", endpoint);
    const auto before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(bucket.Store("live/a.m3u8", data));
    const auto after = static_cast<int64_t>(std::time(nullptr));

    const RecordedRequest sent = server.requests().back();
    const std::string type = sent.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    const std::string head =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n";
    ASSERT_TRUE(sent.body.starts_with(head));
    const std::string token =
        sent.body.substr(head.size(), sent.body.find('\r', head.size()) - head.size());
    const std::string body =
        head + token + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nlive/a.m3u8\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.m3u8\"\r\n\r\n" + data +
        "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(sent.raw, "POST / HTTP/1.1\r\nHost: " +
                            (c.fixed_address ? std::string("up.storage.test")
                                             : "127.0.0.1:" + std::to_string(server.port())) +
                            "\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nUser-Agent: " + ClientIdentity() + "\r\n\r\n" + body);

    const std::string policy = PolicyOf(token);
    const std::string scope = R"({"scope":"videos:live/a.m3u8","deadline":)";
    ASSERT_TRUE(policy.starts_with(scope)) << policy;
    const int64_t deadline = std::stoll(policy.substr(scope.size()));
    EXPECT_GE(deadline, before + 3600);
    EXPECT_LE(deadline, after + 3600);
    EXPECT_EQ(policy, scope + std::to_string(deadline) + "}");
  }
}

TEST(BucketStore, RefusalIsTheServiceMessage) {
  LoopbackServer server([](const RecordedRequest&) {
    return MakeReply(401, "Unauthorized", {{"Content-Type", "application/json"}},
                     R"({"error":"bad token"})");
  });
  platform::CurlTransport transport;
  Bucket bucket = MakeBucket(transport, "http://rs.unused.test", server.origin());
  const platform::Status stored = bucket.Store("k", "data");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, "bad token");
  EXPECT_EQ(stored.error().status, 401);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace storage
