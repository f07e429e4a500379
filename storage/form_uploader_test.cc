/*
 * Runs the uploader against loopback servers and compares what arrives on the wire with a form
 * written out by hand. The fixture sets a 200 JSON answer for each test and hands out uploaders
 * aimed at its own server. The boundary is random, so the tests read it back from the recorded
 * Content-Type and build the expected body around it. The tests of refusals, host choice and the
 * fatal stop build their own transport instead of using the fixture.
 */
#include "storage/form_uploader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/curl_transport.h"
#include "storage/client_identity.h"
#include "storage/zone_table.h"
#include "testing/chosen_reply.h"
#include "testing/fatal_stop_output.h"
#include "testing/loopback_server.h"
#include "testing/stream_body.h"

namespace storage {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::StreamBody;

constexpr char kToken[] = "AK:pFAB6CppPrQQxerhOIqCnCh8sew=:eyJzY29wZSI6ImI6ayJ9";

// The body the service must receive for `boundary`, written out in full.
std::string ExpectedBody(const std::string& boundary, const std::string& key,
                         const std::string& file_name, const std::string& data) {
  // Spelled out here rather than built with MakeUploadFormFrame, so a mistake in the form code
  // cannot cancel itself out. The file name is a separate argument because it is the escaped last
  // element of the key, while the key itself goes in unescaped.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + kToken +
         "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n" + key +
         "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         file_name + "\"\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
}

std::string BoundaryOf(const RecordedRequest& request) {
  const std::string type = request.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  // EXPECT_TRUE does not end the function, so a Content-Type shorter than the prefix still gets
  // here. The min keeps substr within range: the result is then an empty boundary and not a
  // std::out_of_range exception.
  return type.substr(std::min(prefix.size(), type.size()));
}

// Uploads to a loopback service that answers every form as stored.
class FormUploaderTest : public testing_support::ChosenReplyTest {
 protected:
  FormUploaderTest() {
    Answer(MakeReply(200, "OK", {{"Content-Type", "application/json"}}, R"({"key":"k"})"));
  }
  FormUploader Uploader() {
    // Zone 0 plays no part in the host choice here, because the explicit list replaces the zone's
    // hosts and keeps the upload on the loopback server.
    return FormUploader(0, transport_, UploadSettings{{server_.origin()}});
  }
};

TEST_F(FormUploaderTest, SendsTheFormByteForByte) {
  std::string big(300000, 'x');
  // 7 and 256 share no factor, so the first 256 steps already write each byte value once,
  // including NUL, CR, LF and '-'. Data cut at a NUL or altered at a line break would therefore
  // show up.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 256);
  static const struct {
    const char* name;
    std::string key;
    std::string file_name;
    std::string data;
    bool streamed;
  } kCases[] = {
      {"playlist", "live/a \"b\"\\.m3u8", "a \\\"b\\\"\\\\.m3u8", "#EXTM3U\n/seg1.ts\n", false},
      {"empty data", "", ".", "", false},
      {"large data", "big.bin", "big.bin", big, false},
      {"streamed data", "dir/", "dir", big, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FormUploader uploader = Uploader();
    platform::Status result;
    // Made in each round but read only by the streamed case. The second argument makes it hand out
    // its 300000 bytes in small pieces, so the upload needs many reads.
    StreamBody stream(c.data, 1000);
    if (c.streamed) {
      result = uploader.UploadForm(kToken, c.key, stream, static_cast<int64_t>(c.data.size()));
    } else {
      result = uploader.UploadForm(kToken, c.key, c.data);
    }
    // Must stop the test on failure: without a recorded request, back() below would be called on
    // an empty list.
    ASSERT_TRUE(result) << result.error().text;
    const RecordedRequest sent = server_.requests().back();
    const std::string boundary = BoundaryOf(sent);
    ASSERT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string body = ExpectedBody(boundary, c.key, c.file_name, c.data);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/");
    // Exactly these headers, in this order: no Expect, no Authorization.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "127.0.0.1:" + std::to_string(server_.port())},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
        {"Content-Length", std::to_string(body.size())},
        {"User-Agent", ClientIdentity()},
    };
    EXPECT_EQ(sent.headers, headers);
    // Checks the length a second way, from the fixed 418 bytes of form text plus the variable
    // parts. For "empty data" that is 418 + 52 (token) + 0 (key) + 1 (file name ".") + 0 = 471.
    EXPECT_EQ(std::to_string(418 + std::string_view(kToken).size() + c.key.size() +
                             c.file_name.size() + c.data.size()),
              sent.Header("Content-Length"));
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two bodies of 300 KB; the size
    // is reported instead.
    EXPECT_TRUE(sent.body == body) << "body differs; got " << sent.body.size() << " bytes";
  }
}

// Both uploads go through one uploader with the same fields, so only a boundary drawn per call,
// not per object, can make them differ.
TEST_F(FormUploaderTest, EveryUploadDrawsAFreshBoundary) {
  FormUploader uploader = Uploader();
  ASSERT_TRUE(uploader.UploadForm(kToken, "k", "x"));
  ASSERT_TRUE(uploader.UploadForm(kToken, "k", "x"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(BoundaryOf(requests[0]), BoundaryOf(requests[1]));
}

TEST_F(FormUploaderTest, StreamShorterThanItsSizeFails) {
  FormUploader uploader = Uploader();
  // Three bytes are offered where ten are promised. The length is announced ahead of the data, so
  // the shortfall can only be noticed while sending, and the error names both counts.
  StreamBody stream("abc", 1000);
  const platform::Status result = uploader.UploadForm(kToken, "k", stream, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Post " + server_.origin() + ": upload data ended after 3 of 10 bytes");
}

TEST(FormUploader, RefusalIsReturnedAndNotSentElsewhere) {
  LoopbackServer refusing([](const RecordedRequest&) {
    return MakeReply(401, "Unauthorized", {{"Content-Type", "application/json"}},
                     R"({"error":"bad token"})");
  });
  // Would accept the form if asked, so a fallback to the second host would turn the expected
  // failure into a success.
  LoopbackServer second([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  platform::CurlTransport transport{platform::ProxySettings{}};
  FormUploader uploader(0, transport, UploadSettings{{refusing.origin(), second.origin()}});
  const platform::Status result = uploader.UploadForm(kToken, "k", "data");
  ASSERT_FALSE(result);
  // The text is the "error" value of the JSON answer, and the HTTP status is kept beside it.
  EXPECT_EQ(result.error().text, "bad token");
  EXPECT_EQ(result.error().status, 401);
  EXPECT_EQ(refusing.requests().size(), 1u);
  // Counts connections, not requests, so even opening a connection to the second host would fail
  // the test.
  EXPECT_EQ(second.connections(), 0);
}

TEST(FormUploader, ZoneListHostBFirst) {
  const auto zone = ZoneTable(1);
  // Guards the dereference of `zone` below.
  ASSERT_TRUE(zone);
  platform::CurlTransport transport{platform::ProxySettings{}};
  EXPECT_EQ(FormUploader(1, transport).upload_hosts(), zone->FormUploaderUploadHosts());
  // Explicit hosts need no zone from the table.
  EXPECT_EQ(FormUploader(7, transport, UploadSettings{{"http://up.test"}}).upload_hosts(),
            std::vector<std::string>{"http://up.test"});
}

// The suffix DeathTest makes GoogleTest run this suite before the others, ahead of tests that may
// start threads. Zone 2 is passed without explicit hosts; with them the table would not matter, as
// zone 7 shows above.
TEST(FormUploaderDeathTest, ZoneOutsideTheTableStops) {
  platform::CurlTransport transport{platform::ProxySettings{}};
  EXPECT_EQ(testing_support::FatalStopOutput([&] { FormUploader uploader(2, transport); }),
            "invalid upload config: invalid zone\n");
}

}  // namespace
}  // namespace storage
