/*
 * Runs Client against a loopback server and checks what goes over the wire: which transport
 * carried the exchanges, in what order, and what the configured keys signed. The fixture points
 * the domain, management and upload hosts at that one server, whose handler tells requests apart
 * by target and method. A refused copy is checked for the service's own message and status.
 */
#include "work/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/curl_transport.h"
#include "testing/loopback_server.h"

namespace work {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;

// A transport of the test's own: notes where each request went, then sends it
// over a libcurl handle of its own.
class NotingTransport final : public platform::Transport {
 public:
  platform::Result<platform::Response> RoundTrip(platform::Request& request) override {
    // Noted before sending, so a request that fails in transit is listed too.
    seen.push_back(request.method + " " + request.url.path);
    return inner_.RoundTrip(request);
  }
  std::vector<std::string> seen;

 private:
  platform::CurlTransport inner_;
};

class M3u8ClientTest : public ::testing::Test {
 protected:
  // The domain has no scheme, which makes Client::url add one. The two bucket names differ, so
  // source and destination swapped in a copy would change the expected path.
  command::Config MakeConfig(const LoopbackServer& server) const {
    command::Config config;
    config.Domain = "127.0.0.1:" + std::to_string(server.port());
    config.AccessKey = "AK";
    config.SecretKey = "SK";
    config.Bucket = "videos";
    config.BucketBak = "videos-bak";
    config.ManagementHost = server.origin();
    config.UploadHost = server.origin();
    return config;
  }
};

TEST_F(M3u8ClientTest, EveryExchangeGoesThroughTheGivenTransportWithTheConfiguredKeys) {
  // A copy's target names source, then destination, each as "bucket:key" in URL-safe base64. Only
  // b.m3u8 gets the "file exists" answer; the copy of a.m3u8 falls through to a plain 200.
  const std::string exists = "/copy/" + platform::Base64UrlEncode("videos:b.m3u8") + "/" +
                             platform::Base64UrlEncode("videos-bak:b.m3u8");
  LoopbackServer server([&](const RecordedRequest& request) {
    if (request.target == exists) {
      return MakeReply(614, "", {{"Content-Type", "application/json"}},
                       R"({"error":"file exists"})");
    }
    if (request.method == "POST") return MakeReply(200, "OK");
    // The segment line needs a host to strip: without one M3u8RmDomain would skip the upload and
    // the fourth request would be missing.
    return MakeReply(200, "OK", {}, "#EXTM3U\nhttp://cdn1:8080/seg/1.ts\n");
  });
  NotingTransport transport;
  Client client = Client::New(MakeConfig(server), transport);

  const auto made = client.Copy("a.m3u8");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, storage::CopyOutcome::kMade);
  const auto there = client.Copy("b.m3u8");
  ASSERT_TRUE(there) << there.error().text;
  EXPECT_EQ(*there, storage::CopyOutcome::kAlreadyThere);
  const platform::Status rewritten = client.M3u8RmDomain("a.m3u8");
  ASSERT_TRUE(rewritten) << rewritten.error().text;

  const std::string copy_path = "/copy/" + platform::Base64UrlEncode("videos:a.m3u8") + "/" +
                                platform::Base64UrlEncode("videos-bak:a.m3u8");
  // The upload endpoint is an origin without a path.
  EXPECT_EQ(transport.seen, (std::vector<std::string>{"POST " + copy_path, "POST " + exists,
                                                      "GET /a.m3u8", "POST "}));
  const auto requests = server.requests();
  // Two copies, one download and one upload. It matches the four noted by the transport, so none
  // went around it, and it guards the indexing below.
  ASSERT_EQ(requests.size(), 4u);
  // The signed text is the request path and a LF, keyed with the secret key; the access key stands
  // in front in the clear.
  EXPECT_EQ(requests[0].Header("Authorization"),
            "QBox AK:" + platform::Base64UrlEncode(platform::HmacSha1("SK", copy_path + "\n")));
  // The token in the form is minted with the configured keys too.
  EXPECT_NE(requests[3].body.find("\r\n\r\nAK:"), std::string::npos);
  // The match runs from the blank line ending the part's headers to the dashes of the next
  // boundary, so the uploaded content must be exactly the rewritten playlist, with host and port
  // gone.
  EXPECT_NE(requests[3].body.find("\r\n\r\n#EXTM3U\n/seg/1.ts\n\r\n--"), std::string::npos);
}

TEST_F(M3u8ClientTest, CopyRefusalIsAnErrorWithTheServiceMessage) {
  LoopbackServer server([](const RecordedRequest&) {
    return MakeReply(631, "", {{"Content-Type", "application/json"}},
                     R"({"error":"no such bucket"})");
  });
  NotingTransport transport;
  Client client = Client::New(MakeConfig(server), transport);
  const auto copied = client.Copy("a.m3u8");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text, "no such bucket");
  EXPECT_EQ(copied.error().status, 631);
}

}  // namespace
}  // namespace work
