/*
 * Sends copies to a loopback server and compares the recorded request, down to its raw text, with
 * the expected one. The first test covers the encoding of names and the signature, the second how
 * a refusal comes back to the caller. Neither copies anything: the server only records and
 * answers.
 */
#include "storage/object_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/curl_transport.h"
#include "storage/client_identity.h"
#include "testing/loopback_server.h"

namespace storage {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;

TEST(CopyObject, SignedPostOfBothEntries) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  platform::CurlTransport transport{platform::ProxySettings{}};
  ServiceSettings settings;
  settings.access_key = "AK";
  settings.secret_key = "SK";
  settings.management_host = server.origin();
  ServiceConnection connection(0, transport, settings);

  // The cases cover a "/" and a space in a key, empty keys, a short pair and a key with "?", "=",
  // "#" and non-ASCII bytes. An empty key still gives an entry, and the "=" padding stays in the
  // path. The signature covers the path and a line break only, as there is no query and no body.
  static const struct {
    const char* source_bucket;
    const char* source_key;
    const char* destination_bucket;
    const char* destination_key;
    const char* path;
    // printf '<path>\n' | openssl dgst -sha1 -hmac 'SK' -binary | basenc --base64url
    const char* signature;
  } kCases[] = {
      {"bucket", "a/b c", "backup", "a/b c", "/copy/YnVja2V0OmEvYiBj/YmFja3VwOmEvYiBj",
       "Gt565p0wT5e3hpqfXV-uHJAkxZQ="},
      {"bucket", "", "backup", "",
       "/copy/YnVja2V0Og==/YmFja3VwOg==", "zoZW87rprdXNrwSrqV9gZgdp7OE="},
      {"b", "k12", "b", "k12", "/copy/YjprMTI=/YjprMTI=", "LB1AqgkXiv9vJUoIF2VwprN8K5I="},
      {"b", "x?y=\xc3\xa9 #", "bak", "x?y=\xc3\xa9 #", "/copy/Yjp4P3k9w6kgIw==/YmFrOng_eT3DqSAj",
       "eRyKIZDD9ruvTqWGOHEmH72hDwY="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // One server serves all the cases and its list keeps growing, so each round counts from where
    // the last one ended.
    const size_t before = server.requests().size();
    ASSERT_TRUE(CopyObject(connection, c.source_bucket, c.source_key, c.destination_bucket,
                           c.destination_key));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    // Comparing the raw text fixes the header order too, and its end at the blank line shows that
    // no body follows.
    EXPECT_EQ(requests.back().raw,
              std::string("POST ") + c.path +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"
                  "User-Agent: " +
                  ClientIdentity() + "\r\nAuthorization: QBox AK:" + c.signature + "\r\n\r\n");
  }
}

TEST(CopyObject, RefusalIsTheServiceMessage) {
  LoopbackServer server([](const RecordedRequest&) {
    // 614 is outside the standard HTTP codes and comes with an empty reason phrase, so the error
    // text can only be taken from the JSON body.
    return MakeReply(614, "", {{"Content-Type", "application/json"}, {"X-Reqid", "r"}},
                     R"({"error":"file exists"})");
  });
  platform::CurlTransport transport{platform::ProxySettings{}};
  ServiceSettings settings;
  settings.access_key = "AK";
  // No secret key is set; the server answers 614 whatever the signature is.
  settings.management_host = server.origin();
  ServiceConnection connection(0, transport, settings);
  const platform::Status result = CopyObject(connection, "b", "k", "bak", "k");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "file exists");
  EXPECT_EQ(result.error().status, 614);
  // A refused copy is not tried again.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace storage
