/*
 * Exercises Bucket over real HTTP on the loopback interface and compares both the returned result
 * and the bytes the server received. MakeBucket fixes the bucket name and the key pair, so
 * SignedPost and PolicyOf can recompute the signatures a request or an upload token must carry.
 * Management, listing and upload endpoints are set apart, and a test that exercises one of them
 * often gives another an unused name, so that a request sent to the wrong endpoint does not reach
 * the server. In the table-driven tests a server made inside the loop starts with no recorded
 * requests, which is what makes the count of one per case meaningful.
 */
#include "storage/bucket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// The seconds of the clock an upload token's deadline is read from. time()
// reads a coarser clock that may still be a second behind it.
int64_t TokenClockSeconds() {
  // The cast drops the fraction of a second. Readings taken before and after an upload therefore
  // bracket its deadline, both ends included: before + 3600 <= deadline <= after + 3600.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The zone stays 0, and an endpoint left empty falls back to the default host instead of the
// loopback server. A test must therefore pass the server's origin for the endpoint its call uses.
Bucket MakeBucket(platform::Transport& transport, std::string management_host,
                  std::string upload_endpoint = "", std::string listing_host = "") {
  BucketSettings settings;
  settings.name = "videos";
  // "AK" appears in clear in the Authorization header and in upload tokens; "SK" is the HMAC key
  // the expected signatures are computed with.
  settings.credentials = Credentials{"AK", "SK"};
  settings.management_host = std::move(management_host);
  settings.upload_endpoint = std::move(upload_endpoint);
  settings.listing_host = std::move(listing_host);
  return Bucket(std::move(settings), transport);
}

// A management request as the service must receive it from MakeBucket's
// bucket: a POST of `target` (whose path holds no escapes) without body,
// signed over path and query.
std::string SignedPost(const LoopbackServer& server, const std::string& target) {
  // The text is compared with the whole raw request, so header order and spelling count too. The
  // signed text is the target followed by one newline, with nothing added for the empty body.
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"
         "User-Agent: " +
         ClientIdentity() + "\r\nAuthorization: QBox AK:" +
         platform::Base64UrlEncode(platform::HmacSha1("SK", target + "\n")) + "\r\n\r\n";
}

const auto& kJson = testing_support::kJsonContentType;

TEST(BucketCopyTo, TellsMadeFromAlreadyThereFromRefused) {
  // Of the failing statuses, 614 alone is expected as an outcome. The last row has no body, so its
  // error has an empty text but still keeps the status.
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
    // Declared before the bucket and so destroyed after it, since the bucket keeps a pointer to
    // the transport.
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, server.origin());
    // The slash and the space vanish in the encoding: "videos:a/b c" becomes dmlkZW9zOmEvYiBj, so
    // the path needs no percent escapes.
    const auto copied = bucket.CopyTo("videos-bak", "a/b c");
    if (c.outcome) {
      ASSERT_TRUE(copied) << copied.error().text;
      EXPECT_EQ(*copied, *c.outcome);
    } else {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().text, c.error);
      EXPECT_EQ(copied.error().status, c.status);
      // The kind says that an answer arrived and was a refusal, even where the service sent no
      // message.
      EXPECT_EQ(copied.error().kind, platform::ErrorKind::kRefused);
    }
    // One signed request, whatever the answer: nothing is retried.
    const auto requests = server.requests();
    // Must stop the test on a mismatch, because requests[0] is read next.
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
  // Nothing listens on this port, so the connection fails before any answer can arrive.
  const std::string gone =
      "http://127.0.0.1:" + std::to_string(testing_support::ClosedLoopbackPort());
  platform::CurlTransport transport;
  Bucket bucket = MakeBucket(transport, gone);
  const auto copied = bucket.CopyTo("videos-bak", "k");
  ASSERT_FALSE(copied);
  // Zero stands for no HTTP answer, which lets a caller tell this failure from a refusal by the
  // service.
  EXPECT_EQ(copied.error().status, 0);
  // The text names the method and the address; what follows depends on the reason for the failure
  // and is not compared.
  EXPECT_TRUE(copied.error().text.starts_with("Post " + gone + "/copy/")) << copied.error().text;
}

// The policy inside a token, after checking that the token is signed with SK.
std::string PolicyOf(const std::string& token) {
  // A token reads key:signature:policy. The base64url alphabet has no colon, so the first two
  // colons are enough to split it.
  const size_t first = token.find(':');
  const size_t second = token.find(':', first + 1);
  EXPECT_EQ(token.substr(0, first), "AK");
  const std::string encoded = token.substr(second + 1);
  // The signature covers the encoded policy as it stands in the token, not the JSON inside it.
  EXPECT_EQ(token.substr(first + 1, second - first - 1),
            platform::Base64UrlEncode(platform::HmacSha1("SK", encoded)));
  auto policy = platform::Base64UrlDecode(encoded);
  EXPECT_TRUE(policy) << encoded;
  // ASSERT macros cannot be used in a function that returns a value, so a failed decode is
  // recorded above and an empty policy is returned, which the callers' starts_with checks then
  // reject.
  return policy.value_or("");
}

TEST(BucketStore, SendsTheFormWithATokenForBucketAndKey) {
  // One server serves both cases, so its list of requests grows and the newest one is read with
  // back().
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  platform::CurlTransport transport;
  const std::string data = "#EXTM3U\n/seg1.ts\n";
  static const struct {
    const char* name;
    bool fixed_address;  // the "-H <host> <url>" form of the endpoint
  } kCases[] = {{"URL", false}, {"fixed address", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // In the fixed-address form the connection goes to the loopback server while the Host header
    // names up.storage.test, which is checked further down.
    const std::string endpoint =
        c.fixed_address ? "-H up.storage.test " + server.origin() : server.origin();
    Bucket bucket = MakeBucket(transport, "http://rs.unused.test", endpoint);
    const auto before = TokenClockSeconds();
    ASSERT_TRUE(bucket.Store("live/a.m3u8", data));
    const auto after = TokenClockSeconds();

    const RecordedRequest sent = server.requests().back();
    const std::string type = sent.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The client chooses the boundary, so the test takes it from the header and then requires the
    // body to use the same one.
    const std::string boundary = type.substr(prefix.size());
    const std::string head =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n";
    ASSERT_TRUE(sent.body.starts_with(head));
    // The token runs from the end of its part's head to the next carriage return, a byte that
    // cannot occur in the token.
    const std::string token =
        sent.body.substr(head.size(), sent.body.find('\r', head.size()) - head.size());
    // The file name is the last component of the key: "live/a.m3u8" is sent under that full name
    // as the key but as "a.m3u8" in the file part.
    const std::string body =
        head + token + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nlive/a.m3u8\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.m3u8\"\r\n\r\n" + data +
        "\r\n--" + boundary + "--\r\n";
    // The expected request has no Authorization header, because the token inside the form
    // authorises an upload.
    EXPECT_EQ(sent.raw, "POST / HTTP/1.1\r\nHost: " +
                            (c.fixed_address ? std::string("up.storage.test")
                                             : "127.0.0.1:" + std::to_string(server.port())) +
                            "\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nUser-Agent: " + ClientIdentity() + "\r\n\r\n" + body);

    const std::string policy = PolicyOf(token);
    const std::string scope = R"({"scope":"videos:live/a.m3u8","deadline":)";
    ASSERT_TRUE(policy.starts_with(scope)) << policy;
    // stoll stops at the first character that is no digit, here the closing brace. The deadline is
    // then put back into the expected text, so the last check also shows that no further field,
    // such as insertOnly, is present.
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
  // A refused upload is sent once and not tried again.
  EXPECT_EQ(server.requests().size(), 1u);
}

// An upload that may only make a new key says so in its token's policy, and
// the service's refusal of an existing key is an outcome, not an error.
TEST(BucketStoreNew, AsksForANewKeyAndTellsMadeFromAlreadyThere) {
  // The same status 614 that CopyTo reports as an outcome must be one here too, while a refused
  // token stays an error with the service's message.
  static const struct {
    const char* name;
    int status;
    const char* body;
    std::optional<CopyOutcome> outcome;  // none: an error
    const char* error;
  } kCases[] = {
      {"made", 200, R"({"hash":"Fh","key":"live/a.m3u8"})", CopyOutcome::kMade, ""},
      {"already there", 614, R"({"error":"file exists"})", CopyOutcome::kAlreadyThere, ""},
      {"refused token", 401, R"({"error":"bad token"})", std::nullopt, "bad token"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        [&](const RecordedRequest&) { return MakeReply(c.status, "", {kJson}, c.body); });
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, "http://rs.unused.test", server.origin());
    const auto before = TokenClockSeconds();
    // The clock is read on both sides of this call because the token is minted inside it.
    const auto stored = bucket.StoreNew("live/a.m3u8", "#EXTM3U\n");
    const auto after = TokenClockSeconds();
    if (c.outcome) {
      ASSERT_TRUE(stored) << stored.error().text;
      EXPECT_EQ(*stored, *c.outcome);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().text, c.error);
      EXPECT_EQ(stored.error().status, c.status);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    const std::string field = "name=\"token\"\r\n\r\n";
    // If the field is missing, find gives npos and the sum wraps around to a small number. The
    // next line compares with the same wrapped sum, so the case is caught before the offset is
    // used; a match always gives at least field.size().
    const size_t token_at = body.find(field) + field.size();
    ASSERT_NE(token_at, std::string::npos + field.size()) << body;
    const std::string policy =
        PolicyOf(body.substr(token_at, body.find('\r', token_at) - token_at));
    const std::string scope = R"({"scope":"videos:live/a.m3u8","deadline":)";
    ASSERT_TRUE(policy.starts_with(scope)) << policy;
    const int64_t deadline = std::stoll(policy.substr(scope.size()));
    EXPECT_GE(deadline, before + 3600);
    EXPECT_LE(deadline, after + 3600);
    // The policy is compared to its end: insertOnly follows the deadline as the number 1, and
    // nothing comes after it.
    EXPECT_EQ(policy, scope + std::to_string(deadline) + R"(,"insertOnly":1})");
  }
}

TEST(BucketStat, SignedPostOfTheEntryAndWhatItsAnswerSays) {
  // The header announces 90 bytes but the body has 12, and closing the connection ends the
  // transfer early. The reply has to be complete before the table below, which takes a copy of it.
  Reply cut = MakeReply(200, "OK", {kJson, {"Content-Length", "90"}}, R"({"fsize":51,)");
  cut.close = true;
  static const struct {
    const char* name;
    Reply reply;
    bool found;         // an ObjectStat came back
    // Three meanings share this field: null goes with a result, found or missing; an empty text
    // means that the error's kind is checked instead; any other text must match exactly.
    const char* error;  // when neither found nor missing
    int status;
  } kCases[] = {
      {"found",
       MakeReply(200, "OK", {kJson},
                 R"({"fsize":51,"hash":"FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH","mimeType":"audio/mpegurl",)"
                 R"("putTime":17012345678901234})"),
       true, nullptr, 0},
      {"missing", MakeReply(612, "", {kJson}, R"({"error":"no such file or directory"})"), false,
       nullptr, 0},
      {"no such bucket", MakeReply(631, "", {kJson}, R"({"error":"no such bucket"})"), false,
       "no such bucket", 631},
      {"refused credentials", MakeReply(401, "Unauthorized", {kJson}, R"({"error":"bad token"})"),
       false, "bad token", 401},
      {"not the service's JSON",
       MakeReply(200, "OK", {{"Content-Type", "text/html"}}, "<html>portal</html>"), false,
       "unexpected stat answer: invalid character '<' looking for beginning of value", 0},
      {"JSON of another kind", MakeReply(200, "OK", {kJson}, R"({"error":"none"})"), false,
       R"(unexpected stat answer: it has no "fsize")", 0},
      {"cut short", cut, false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, server.origin());
    const auto stat = bucket.Stat("a/b c");
    if (c.found) {
      ASSERT_TRUE(stat) << stat.error().text;
      ASSERT_TRUE(stat->has_value());
      // The first star opens the result and the second the optional inside it, which is why both
      // are asserted first. The values stand in the order size, hash, MIME type, put time.
      EXPECT_EQ(**stat, (ObjectStat{51, "FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH", "audio/mpegurl",
                                    17012345678901234}));
    } else if (c.error == nullptr) {
      // Status 612 is a successful answer with no object in it, whereas 631, a missing bucket, is
      // an error.
      ASSERT_TRUE(stat) << stat.error().text;
      EXPECT_FALSE(stat->has_value());
    } else {
      ASSERT_FALSE(stat);
      if (*c.error != '\0') {
        EXPECT_EQ(stat.error().text, c.error);
      } else {
        EXPECT_EQ(stat.error().kind, platform::ErrorKind::kCutShort) << stat.error().text;
      }
      // An answer that came with 200 but cannot be used carries status 0, so a caller does not
      // take it for a refusal.
      EXPECT_EQ(stat.error().status, c.status);
    }
    // One request, sent as a copy is, whatever the answer.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // EncodedEntry("videos", "a/b c")
    EXPECT_EQ(requests[0].raw, SignedPost(server, "/stat/dmlkZW9zOmEvYiBj"));
  }
}

TEST(BucketStat, StatInAsksForTheOtherBucketsEntry) {
  LoopbackServer server([](const RecordedRequest&) {
    // A size of 0 must still count as found, and the answer may leave out the MIME type and the
    // put time.
    return MakeReply(200, "OK", {kJson}, R"({"fsize":0,"hash":"Fto5o-5ea0sNMlW_75VgGJCv2AcJ"})");
  });
  platform::CurlTransport transport;
  Bucket bucket = MakeBucket(transport, server.origin());
  // A bare question mark would begin a query, but it is encoded with the bucket name and stays
  // within the path.
  const auto stat = bucket.StatIn("videos-bak", "x?y");
  ASSERT_TRUE(stat && stat->has_value());
  EXPECT_EQ((*stat)->hash, "Fto5o-5ea0sNMlW_75VgGJCv2AcJ");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // EncodedEntry("videos-bak", "x?y"): its "=" travel as they are.
  EXPECT_EQ(requests[0].raw, SignedPost(server, "/stat/dmlkZW9zLWJhazp4P3k="));
}

TEST(BucketCopyOver, OverwritingCopyFromTheOtherBucket) {
  // Status 612 is an error here, though Stat takes it for a plain "no such object": a copy without
  // a source has not been made.
  static const struct {
    const char* name;
    int status;
    const char* body;
    const char* error;  // null: a success
  } kCases[] = {
      {"made", 200, "", nullptr},
      {"no source", 612, R"({"error":"no such file or directory"})", "no such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        [&](const RecordedRequest&) { return MakeReply(c.status, "", {kJson}, c.body); });
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, server.origin());
    const platform::Status copied = bucket.CopyOver("videos-bak", "a/b c");
    if (c.error == nullptr) {
      EXPECT_TRUE(copied) << copied.error().text;
    } else {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().text, c.error);
      EXPECT_EQ(copied.error().status, c.status);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // EncodedEntry("videos-bak", "a/b c"), then EncodedEntry("videos", "a/b c").
    EXPECT_EQ(requests[0].raw,
              SignedPost(server, "/copy/dmlkZW9zLWJhazphL2IgYw==/dmlkZW9zOmEvYiBj/force/true"));
  }
}

// Serves the pages of a listing by the request's target; any other target is
// refused, so that a wrong query shows as a failed page.
LoopbackServer::Handler Pages(std::vector<std::pair<std::string, std::string>> pages) {
  // The pages are moved into the handler because it goes on being called after this function has
  // returned.
  return [pages = std::move(pages)](const RecordedRequest& request) {
    for (const auto& [target, body] : pages) {
      if (request.target == target) return MakeReply(200, "OK", {kJson}, body);
    }
    return MakeReply(400, "Bad Request", {kJson}, R"({"error":"unexpected target"})");
  };
}

TEST(BucketListPage, WalksThreePagesFromTheListingHost) {
  // The prefix as the query must carry it: the slash becomes %2F, the two bytes of ä %C3%A4, the
  // space %20, and & = ? + % become %26 %3D %3F %2B %25. Left as they are, some of these would
  // split the query or change its meaning.
  const std::string first = "/list?bucket=videos&limit=1000&prefix=live%2F%C3%A4%20%26%3D%3F%2B%25";
  // Each page's marker leads to the next target: "bT0x" travels unchanged, while "m/2+=" must be
  // escaped as m%2F2%2B%3D. The empty marker on the third page ends the listing. That page is
  // written as an ordinary literal so that it can hold the raw byte 0xFF, which is not valid
  // UTF-8.
  LoopbackServer server(Pages({
      {first, R"({"marker":"bT0x","items":[{"key":"live/ä &=?+%a.m3u8","fsize":51,)"
              R"("hash":"FjDg","putTime":17000000000000000,"mimeType":"audio/mpegurl"},)"
              R"({"key":"live/ä &=?+%b\nc.m3u8","fsize":1,"hash":"Fh"}]})"},
      {first + "&marker=bT0x", R"({"marker":"m/2+=","items":[{"key":"live/ä &=?+%d.m3u8\r"}]})"},
      {first + "&marker=m%2F2%2B%3D",
       "{\"marker\":\"\",\"items\":[{\"key\":\"live/\xC3\xA4 &=?+% e  f \xFF\"}]}"},
  }));
  platform::CurlTransport transport;
  Bucket bucket = MakeBucket(transport, "http://rs.unused.test", "", server.origin());

  std::vector<std::string> keys;
  std::string marker;
  int pages = 0;
  // An empty marker both asks for the first page and announces the last, so the test of it has to
  // come after the request. The bound of 4 pages stops a marker that never runs out, and the count
  // of 3 then fails.
  do {
    const auto page = bucket.ListPage("live/\xC3\xA4 &=?+%", marker);
    ASSERT_TRUE(page) << page.error().text;
    ++pages;
    for (const ListedObject& item : page->items) keys.push_back(item.key);
    // The first item has a value for each field and is compared whole; later ones leave fields out
    // and count by their keys.
    if (pages == 1) {
      EXPECT_EQ(page->items[0], (ListedObject{"live/\xC3\xA4 &=?+%a.m3u8", 51, "FjDg",
                                              17000000000000000, "audio/mpegurl"}));
    }
    marker = page->marker;
  } while (!marker.empty() && pages < 4);

  EXPECT_EQ(pages, 3);
  // The \n and \r in the raw strings are JSON escapes, so these keys hold a real newline and
  // carriage return.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "live/\xC3\xA4 &=?+%a.m3u8", "live/\xC3\xA4 &=?+%b\nc.m3u8",
                      "live/\xC3\xA4 &=?+%d.m3u8\r",
                      "live/\xC3\xA4 &=?+% e  f \xFF",  // as it came, never mended
                  }));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].raw, SignedPost(server, first));
  EXPECT_EQ(requests[1].raw, SignedPost(server, first + "&marker=bT0x"));
  EXPECT_EQ(requests[2].raw, SignedPost(server, first + "&marker=m%2F2%2B%3D"));
}

TEST(BucketListPage, ListPageInAsksForAnotherBucketAndReportsFailures) {
  // An empty prefix is still sent, as "prefix=", while an empty marker is left out of the query
  // altogether.
  const std::string target = "/list?bucket=videos-bak&limit=1&prefix=";
  static const struct {
    const char* name;
    Reply reply;
    const char* error;  // null: a success
    int status;
  } kCases[] = {
      {"a bucket with keys",
       MakeReply(200, "OK", {kJson}, R"({"marker":"x","items":[{"key":"k"}]})"), nullptr, 0},
      {"no such bucket", MakeReply(631, "", {kJson}, R"({"error":"no such bucket"})"),
       "no such bucket", 631},
      {"refused credentials", MakeReply(401, "", {kJson}, R"({"error":"bad token"})"), "bad token",
       401},
      {"not a page", MakeReply(200, "OK", {kJson}, R"({"items":[{"name":"k"}]})"),
       R"(unexpected listing answer: item 1 has no "key")", 0},
  };
  // The last row arrives with 200 but its item has no key, so it is an error with status 0; the
  // message counts items from 1.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, "http://rs.unused.test", "", server.origin());
    const auto page = bucket.ListPageIn("videos-bak", "", "", 1);
    if (c.error == nullptr) {
      ASSERT_TRUE(page) << page.error().text;
      ASSERT_EQ(page->items.size(), 1u);
      EXPECT_EQ(page->items[0].key, "k");
      // The marker is handed back to the caller, and no second page is fetched on its account.
      EXPECT_EQ(page->marker, "x");
    } else {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error().text, c.error);
      EXPECT_EQ(page.error().status, c.status);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, SignedPost(server, target));
  }
}

TEST(BucketStore, HandsBackWhatTheServiceSaysItStored) {
  static const struct {
    const char* name;
    const char* answer;
    StoredObject stored;
  } kCases[] = {
      {"hash and key",
       R"({"hash":"FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH","key":"live/a.m3u8"})",
       {"live/a.m3u8", "FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH"}},
      // Still a stored upload, with nothing said of it.
      {"no JSON", "OK", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        [&](const RecordedRequest&) { return MakeReply(200, "OK", {kJson}, c.answer); });
    platform::CurlTransport transport;
    Bucket bucket = MakeBucket(transport, "http://rs.unused.test", server.origin());
    // Filled beforehand so that leftovers would show: for the answer "OK", which is no JSON, both
    // members must come back empty although the upload succeeded.
    StoredObject stored{"left", "over"};
    ASSERT_TRUE(bucket.Store("live/a.m3u8", "#EXTM3U\n", &stored));
    EXPECT_EQ(stored, c.stored);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Asking for the answer leaves the upload itself unchanged: the file part still holds exactly
    // the given bytes, from the blank line to the next boundary.
    EXPECT_NE(requests[0].body.find("\r\n\r\n#EXTM3U\n\r\n--"), std::string::npos);
  }
}

}  // namespace
}  // namespace storage
