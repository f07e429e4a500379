/*
 * Checks signatures against values computed outside the program, and checks what signing does to
 * the request's body. The path and query cases carry no body; the later ones give the same seven
 * bytes as an in-memory body or as a stream, so both ways must reach the same signature. A null or
 * unread body must stay out of the signing text, and a stream that was signed must still be
 * sendable afterwards.
 */
#include "storage/management_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/url.h"
#include "testing/stream_body.h"

namespace storage {
namespace {

using testing_support::StreamBody;

const Credentials kKeys{"AK", "SK"};

// Expected signatures, each computed as
//   printf '<signing text>' | openssl dgst -sha1 -hmac 'SK' -binary | basenc --base64url
constexpr char kPathOnly[] = "AK:9p5Fl7l8EgeuLYVn8C0kpQOT5B8=";     // '/p\n'
// Shared by the in-memory and the streamed tests, which ties the two ways of reading a body to one
// result.
constexpr char kPathAndBody[] = "AK:WEoRAmIBcKE2IGYjEIIH_v6TgNA=";  // '/p\na=1&b=2'

platform::Request RequestFor(std::string_view url) {
  platform::Request request;
  request.method = "POST";
  auto parsed = platform::ParseUrl(url);
  EXPECT_TRUE(parsed) << parsed.error().text;
  // EXPECT_TRUE lets the function go on after a failed parse, so the result is dereferenced only
  // when it holds a URL.
  if (parsed) request.url = *parsed;
  return request;
}

TEST(SignManagementRequest, SignsDecodedPathAndRawQuery) {
  static const struct {
    const char* url;
    const char* authorization;
  } kCases[] = {
      // '/copy/a/b\n': the escaped slash is signed as "/".
      {"http://rs.example/copy/a%2Fb", "AK:gnFhNpZAmSef6tHFklzxvv4UUwk="},
      // '/p?x=1&y=%%20\n': the query as written, still escaped.
      {"http://rs.example/p?x=1&y=%20", "AK:I9c1zvtKCODpAclRYkJGdqdZiBw="},
      // A bare "?" adds nothing.
      {"http://rs.example/p?", kPathOnly},
      {"http://rs.example:8080/p", kPathOnly},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    platform::Request request = RequestFor(c.url);
    // The request has no body here, so include_body set to true must add nothing after the line
    // break.
    auto signature = SignManagementRequest(kKeys, request, /*include_body=*/true);
    ASSERT_TRUE(signature) << signature.error().text;
    EXPECT_EQ(*signature, c.authorization);
  }
}

TEST(SignManagementRequest, EmptyAccessKeyLeadsWithColon) {
  platform::Request request = RequestFor("http://rs.example/p");
  // printf '/p\n' | openssl dgst -sha1 -hmac '' -binary | basenc --base64url
  auto signature = SignManagementRequest({"", ""}, request, false);
  ASSERT_TRUE(signature);
  EXPECT_EQ(*signature, ":kcAeNV5G80jbh47Wew1rPsbqSiA=");
}

TEST(SignManagementRequest, InMemoryBodyIsSignedInPlace) {
  platform::Request request = RequestFor("http://rs.example/p");
  // Two pieces of 2 and 7 bytes. Reading "xy" first leaves 7 unread bytes, which is also the
  // content length set below.
  auto body =
      std::make_unique<platform::MemoryBody>(std::vector<std::string_view>{"xy", "a=1&b=2"});
  std::array<char, 2> skip;
  ASSERT_EQ(body->Read(skip).value(), 2u);  // only the unread bytes count
  // Taken before the move. Moving a unique_ptr leaves the object where it is, so this address
  // later proves that the body was not replaced.
  platform::MemoryBody* original = body.get();
  request.body = std::move(body);
  request.content_length = 7;

  auto signature = SignManagementRequest(kKeys, request, true);
  ASSERT_TRUE(signature) << signature.error().text;
  EXPECT_EQ(*signature, kPathAndBody);
  EXPECT_EQ(request.body.get(), original);
  EXPECT_EQ(original->Unread(), "a=1&b=2");

  // The same request can be signed again: the first call did not consume the body, and leaving it
  // out gives the path-only value.
  EXPECT_EQ(SignManagementRequest(kKeys, request, false).value(), kPathOnly);
}

// A body that can be read only once, a few bytes at a time, and may fail.
std::string Drain(platform::Body& body) {
  std::string out;
  std::array<char, 5> buffer;
  // The bound stops a body that never reports its end from hanging the test; 1000 reads of up to 5
  // bytes are far more than these bodies need.
  for (int i = 0; i < 1000; ++i) {
    auto got = body.Read(buffer);
    if (!got || *got == 0) break;
    out.append(buffer.data(), *got);
  }
  return out;
}

// The stream yields at most 3 bytes a read, so "a=1&b=2" arrives as 3, 3 and 1. With 7 declared
// bytes the third read may ask for only 1, which keeps "&c=3" out of both the signature and the
// replaced body.
TEST(SignManagementRequest, StreamedBodyIsReadAndReplaced) {
  static const struct {
    const char* name;
    const char* stream;
    int64_t declared;
    bool fails;
    const char* result;  // signature, or error text
    const char* sent;    // what the replaced body then yields
  } kCases[] = {
      {"declared length", "a=1&b=2", 7, false, kPathAndBody, "a=1&b=2"},
      {"bytes behind the declared length", "a=1&b=2&c=3", 7, false, kPathAndBody, "a=1&b=2"},
      {"undeclared length", "a=1&b=2", -1, false, kPathAndBody, "a=1&b=2"},
      {"declared 0", "a=1&b=2", 0, false, "no body", nullptr},
      {"ends early", "a=1", 10, false, "body ended after 3 of 10 declared bytes", nullptr},
      {"read error", "a=1", -1, true, "disk on fire", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::Request request = RequestFor("http://rs.example/p");
    request.body = std::make_unique<StreamBody>(c.stream, 3, c.fails);
    request.content_length = c.declared;
    auto signature = SignManagementRequest(kKeys, request, true);
    // A null `sent` marks the cases that must fail; `result` then holds the error text in place of
    // a signature.
    if (c.sent == nullptr) {
      ASSERT_FALSE(signature);
      EXPECT_EQ(signature.error().text, c.result);
      continue;
    }
    ASSERT_TRUE(signature) << signature.error().text;
    EXPECT_EQ(*signature, c.result);
    // Shows that the stream was exchanged for an in-memory body, and ends the test before a
    // missing one would be drained.
    ASSERT_NE(dynamic_cast<platform::MemoryBody*>(request.body.get()), nullptr);
    EXPECT_EQ(Drain(*request.body), c.sent);
  }
}

TEST(SignManagementRequest, BodyLeftOutIsNotRead) {
  platform::Request request = RequestFor("http://rs.example/p");
  auto body = std::make_unique<StreamBody>("a=1&b=2");
  StreamBody* original = body.get();
  request.body = std::move(body);
  // A declared length of 0 makes reading fail with "no body", so success shows that the body was
  // skipped before its length was looked at.
  request.content_length = 0;  // would fail if it were read
  EXPECT_EQ(SignManagementRequest(kKeys, request, false).value(), kPathOnly);
  EXPECT_EQ(request.body.get(), original);
  EXPECT_EQ(Drain(*original), "a=1&b=2");
}

}  // namespace
}  // namespace storage
