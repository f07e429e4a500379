/*
 * Drives S3Bucket over real HTTP against a loopback server and checks both sides of each exchange:
 * the value or error text the caller gets, and the method, target and headers the server recorded.
 * The fixture's Serve builds server and bucket together, so a test calls it before using bucket_.
 * Replies come either from a fixed lambda, which can stage a race or a refusal, or from TinyS3,
 * which keeps objects and applies preconditions. Request counts are asserted as well, because how
 * few requests a step sends is part of the behaviour under test.
 */
#include "storage/s3/s3_bucket.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "batch/retry_policy.h"
#include "platform/crypto.h"
#include "platform/curl_transport.h"
#include "platform/md5.h"
#include "platform/sha256.h"
#include "storage/refusal.h"
#include "testing/loopback_server.h"

namespace storage::s3 {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Gives the bare hex digest. Replies that use it as an ETag add the quotes themselves, while
// hashes and If-Match are compared without them.
std::string Md5Hex(std::string_view bytes) { return platform::HexEncode(platform::Md5(bytes)); }

const std::pair<std::string, std::string> kXml{"Content-Type", "application/xml"};

// The body has the Error/Code and Error/Message paths that S3ErrorOf looks for, so ErrorReply(403,
// "Forbidden", "AccessDenied") should surface as "AccessDenied (403 Forbidden): told".
Reply ErrorReply(int status, std::string_view reason, std::string_view code) {
  return MakeReply(status, reason, {kXml},
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) +
                       "</Code><Message>told</Message><RequestId>r1</RequestId></Error>");
}

// The server checks the signature over the headers it names: one that is
// signed but never sent (curl's own signer signs the empty ones that only
// remove curl's defaults) makes every request fail.
void ExpectEverySignedHeaderSent(const RecordedRequest& sent) {
  const std::string authorization = sent.Header("Authorization");
  const size_t start = authorization.find("SignedHeaders=");
  ASSERT_NE(start, std::string::npos) << authorization;
  const size_t end = authorization.find(',', start);
  // 14 is the length of "SignedHeaders=". The added semicolon ends the last name like the others,
  // so "host;range" becomes "host;range;" and the loop yields both names without a special case.
  std::string names = authorization.substr(start + 14, end - start - 14) + ";";
  for (size_t at = 0, next; (next = names.find(';', at)) != std::string::npos; at = next + 1) {
    const std::string name = names.substr(at, next - at);
    // Exactly one is required: zero means the header was signed but not sent, and two would leave
    // it unclear which value the signature covers.
    EXPECT_EQ(sent.HeaderCount(name), 1) << name << " signed in " << authorization;
  }
}

// A bucket on a loopback server that answers each request by `answer`, with
// path-style addressing and fixed keys.
class S3BucketTest : public ::testing::Test {
 protected:
  // Can be called again within a test: the new server and bucket replace the earlier ones, and
  // Requests() then starts from an empty record. The endpoint is read from the running server, so
  // the server has to exist before the settings are filled in.
  void Serve(std::function<Reply(const RecordedRequest&)> answer, std::string session_token = "") {
    server_ = std::make_unique<LoopbackServer>(std::move(answer));
    S3Settings settings;
    settings.bucket = "media";
    settings.endpoint = server_->origin();
    settings.region = "eu-west-3";
    settings.path_style = true;
    settings.access_key = "AKEXAMPLE";
    settings.secret_key = "secret";
    settings.session_token = std::move(session_token);
    bucket_ = std::make_unique<S3Bucket>(std::move(settings), transport_);
  }
  std::vector<RecordedRequest> Requests() const { return server_->requests(); }

  // Declared before the bucket that is built with it, so it is destroyed after that bucket.
  platform::CurlTransport transport_{platform::ProxySettings{}};
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<S3Bucket> bucket_;
};

// One stat is checked from both ends: first what the bucket makes of the reply, then what it sent.
// The regular expression pins the layout of the Authorization header and captures the list of
// signed names for the checks below it.
TEST_F(S3BucketTest, SignsWithSigV4AndSendsThePayloadHashAndTheSessionToken) {
  Serve(
      [](const RecordedRequest&) {
        return MakeReply(206, "Partial Content",
                         {{"ETag", "\"" + Md5Hex("#EXTM3U\n") + "\""},
                          {"Content-Range", "bytes 0-0/8"},
                          {"Content-Type", "application/vnd.apple.mpegurl"},
                          {"Last-Modified", "Tue, 05 Jan 2027 01:02:03 GMT"}},
                         "#");
      },
      "session-token-1");
  auto stat = bucket_->StatIn("media", "live/a+b é.m3u8");
  ASSERT_TRUE(stat) << stat.error().text;
  ASSERT_TRUE(*stat);
  // The size comes from the total after the slash in "bytes 0-0/8", not from the body, which holds
  // a single byte.
  EXPECT_EQ((*stat)->size, 8u);
  EXPECT_EQ((*stat)->hash, Md5Hex("#EXTM3U\n"));
  EXPECT_EQ((*stat)->mime_type, "application/vnd.apple.mpegurl");
  // Counted in units of 100 nanoseconds since 1970: the Last-Modified time is second 1799110923,
  // and multiplying by 10,000,000 gives this number.
  EXPECT_EQ((*stat)->put_time, 17991109230000000u);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "GET");
  // The slash in the key stays a path separator, while "+" becomes %2B, the space %20 and the two
  // UTF-8 bytes of "é" %C3%A9. An unescaped "+" could be read as a space by a server.
  EXPECT_EQ(sent.target, "/media/live/a%2Bb%20%C3%A9.m3u8");
  EXPECT_EQ(sent.Header("Range"), "bytes=0-0");
  EXPECT_EQ(sent.Header("x-amz-content-sha256"), platform::Sha256Hex(""));
  EXPECT_EQ(sent.Header("x-amz-security-token"), "session-token-1");
  EXPECT_TRUE(std::regex_match(sent.Header("x-amz-date"), std::regex("\\d{8}T\\d{6}Z")))
      << sent.Header("x-amz-date");
  // The credential scope must carry the same day as x-amz-date, so the expected day is taken from
  // the request itself and not from the test's clock, which could pass midnight in between.
  const std::string date = sent.Header("x-amz-date").substr(0, 8);
  const std::regex authorization(
      "AWS4-HMAC-SHA256 Credential=AKEXAMPLE/" + date +
      "/eu-west-3/s3/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=[0-9a-f]{64}");
  std::smatch signed_headers;
  const std::string given = sent.Header("Authorization");
  ASSERT_TRUE(std::regex_match(given, signed_headers, authorization)) << given;
  for (const char* name :
       {"host", "range", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"}) {
    // Semicolons around both the list and the name make this a match on whole names; otherwise
    // "host" would also be found inside a longer header name.
    EXPECT_NE((";" + signed_headers[1].str() + ";").find(std::string(";") + name + ";"),
              std::string::npos)
        << name << " unsigned in " << given;
  }
  EXPECT_EQ(sent.HeaderCount("Authorization"), 1);
  ExpectEverySignedHeaderSent(sent);
}

// The server picks the page by whether the target has a continuation-token, so the second page
// arrives only if the first page's marker is sent back. The token and the key contain "&amp;" to
// show that XML entities are decoded before use.
TEST_F(S3BucketTest, ListsWithContinuationTokensAndReadsEachKey) {
  Serve([](const RecordedRequest& request) {
    if (request.target.find("continuation-token") == std::string::npos) {
      return MakeReply(200, "OK", {kXml},
                       "<?xml version=\"1.0\"?><ListBucketResult><Name>media</Name>"
                       "<IsTruncated>true</IsTruncated><NextContinuationToken>a+b &amp; "
                       "c</NextContinuationToken><Contents><Key>a+b &amp; c</Key>"
                       "<LastModified>2027-01-05T01:02:03.000Z</LastModified><ETag>&quot;" +
                           Md5Hex("x") +
                           "&quot;</ETag><Size>1</Size></Contents></ListBucketResult>");
    }
    return MakeReply(200, "OK", {kXml},
                     "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>z/é"
                     "</Key><Size>12</Size><ETag>\"abc-2\"</ETag></Contents></ListBucketResult>");
  });
  auto first = bucket_->ListPageIn("media", "a/", "", 2);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_EQ(first->items.size(), 1u);
  EXPECT_EQ(first->items[0].key, "a+b & c");
  EXPECT_EQ(first->items[0].size, 1u);
  EXPECT_EQ(first->items[0].hash, Md5Hex("x"));
  EXPECT_EQ(first->items[0].put_time, 17991109230000000u);
  EXPECT_EQ(first->marker, "a+b & c");
  // Names another bucket than the one in the settings; the recorded target starts with "/backup",
  // so the bucket comes from the argument.
  auto second = bucket_->ListPageIn("backup", "a/", first->marker, 2);
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items[0].key, "z/é");
  // A listing passes on an ETag with a part suffix as it stands, without its quotes. StatIn treats
  // such a tag differently and reads the object to get a real hash.
  EXPECT_EQ(second->items[0].hash, "abc-2");
  EXPECT_TRUE(second->last());

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Parameters appear in name order, the order SigV4 signs them in. The slash of the prefix is
  // escaped here because it is in a query value, unlike the slashes of a key in the path.
  EXPECT_EQ(requests[0].target, "/media?list-type=2&max-keys=2&prefix=a%2F");
  EXPECT_EQ(requests[1].target,
            "/backup?continuation-token=a%2Bb%20%26%20c&list-type=2&max-keys=2&prefix=a%2F");
}

// An object at a key, as a tiny server of the S3 API would hold it, whose
// PUTs honour If-Match and If-None-Match.
struct Held {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Objects are found by the raw request target, so a key that needs escaping is stored under its
// escaped form. Tests read and change the map directly between calls to the bucket.
class TinyS3 {
 public:
  std::map<std::string, Held> objects;  // "/bucket/key"
  std::mutex mutex;

  Reply Answer(const RecordedRequest& request) {
    // Held for the whole answer, so a precondition check and the write that depends on it are one
    // step.
    std::lock_guard lock(mutex);
    auto found = objects.find(request.target);
    if (request.method == "GET") {
      if (found == objects.end()) return ErrorReply(404, "Not Found", "NoSuchKey");
      auto headers = found->second.headers;
      headers.emplace_back("ETag", "\"" + Md5Hex(found->second.bytes) + "\"");
      // A ranged GET serves as the stat: one byte of body, with the full size in Content-Range.
      // Any other GET gets the whole object.
      if (request.Header("Range") == "bytes=0-0") {
        headers.emplace_back("Content-Range",
                             "bytes 0-0/" + std::to_string(found->second.bytes.size()));
        return MakeReply(206, "Partial Content", headers, found->second.bytes.substr(0, 1));
      }
      return MakeReply(200, "OK", headers, found->second.bytes);
    }
    if (request.method == "PUT") {
      const std::string if_match = request.Header("If-Match");
      // If-Match fails for a missing object as well as for different bytes. The comparison is with
      // the unquoted digest, so a quoted value would be refused with 412 here.
      if (!if_match.empty() &&
          (found == objects.end() || if_match != Md5Hex(found->second.bytes))) {
        return ErrorReply(412, "Precondition Failed", "PreconditionFailed");
      }
      if (request.Header("If-None-Match") == "*" && found != objects.end()) {
        return ErrorReply(412, "Precondition Failed", "PreconditionFailed");
      }
      Held held{request.body, {}};
      for (const auto& [name, value] : request.headers) {
        // Only these headers survive a PUT, spelled exactly so and in the order they arrived.
        // Comparing the stored headers with kServedAs therefore checks names, values and order; a
        // header such as Content-Encoding is dropped.
        if (name == "Content-Type" || name == "Cache-Control" || name.starts_with("x-amz-meta-")) {
          held.headers.emplace_back(name, value);
        }
      }
      objects[request.target] = held;
      return MakeReply(200, "OK", {{"ETag", "\"" + Md5Hex(request.body) + "\""}});
    }
    return MakeReply(405, "Method Not Allowed");
  }
};

const std::string kPlaylistRead = "#EXTM3U\nhttp://cdn/1.ts\n";

const std::vector<std::pair<std::string, std::string>> kServedAs = {
    {"Content-Type", "application/vnd.apple.mpegurl"},
    {"Cache-Control", "max-age=60"},
    {"x-amz-meta-origin", "encoder 7"}};

// Covers the plain case: the stat finds the bytes that ReadMark was made from, then one
// conditional PUT replaces them. The PUT must repeat the object's headers, since a PUT replaces an
// object's metadata along with its bytes.
TEST_F(S3BucketTest, StoresOverWhatWasReadWithItsHeadersAndIfMatch) {
  TinyS3 s3;
  s3.objects["/media/a.m3u8"] = {"#EXTM3U\nhttp://cdn/1.ts\n", kServedAs};
  Serve([&](const RecordedRequest& request) { return s3.Answer(request); });
  const std::string read = "#EXTM3U\nhttp://cdn/1.ts\n";
  StoredObject stored;
  auto put = bucket_->StoreOver("a.m3u8", "#EXTM3U\n/1.ts\n", bucket_->ReadMark(read), &stored);
  ASSERT_TRUE(put) << put.error().text;
  EXPECT_EQ(stored.hash, bucket_->HashOf("#EXTM3U\n/1.ts\n"));
  EXPECT_EQ(s3.objects["/media/a.m3u8"].bytes, "#EXTM3U\n/1.ts\n");
  EXPECT_EQ(s3.objects["/media/a.m3u8"].headers, kServedAs);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& sent = requests[1];
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.Header("If-Match"), Md5Hex(read));  // unquoted, as radosgw matches it
  // "#EXTM3U" and its newline are 8 bytes, "/1.ts" and its newline 6, so 14. A stated length
  // together with no Transfer-Encoding shows that the body was not sent in chunks.
  EXPECT_EQ(sent.Header("Content-Length"), "14");
  EXPECT_EQ(sent.Header("Content-MD5"), platform::Base64Encode(platform::Md5("#EXTM3U\n/1.ts\n")));
  EXPECT_EQ(sent.Header("x-amz-content-sha256"), platform::Sha256Hex("#EXTM3U\n/1.ts\n"));
  EXPECT_EQ(sent.HeaderCount("Transfer-Encoding"), 0);
  ExpectEverySignedHeaderSent(sent);
  EXPECT_NE(sent.Header("Authorization").find("content-md5;content-type;"), std::string::npos)
      << sent.Header("Authorization");
}

// The mark of "older" does not match the stored "newer", so the stat alone settles it and the
// single recorded request is that GET.
TEST_F(S3BucketTest, AnObjectChangedSinceItWasReadIsNeverOverwritten) {
  const std::string changed = "\"a.m3u8\" changed since it was read; nothing stored";
  TinyS3 s3;
  s3.objects["/media/a.m3u8"] = {"newer", kServedAs};
  Serve([&](const RecordedRequest& request) { return s3.Answer(request); });
  // Found changed before the PUT: none is sent.
  auto put = bucket_->StoreOver("a.m3u8", "rewritten", bucket_->ReadMark("older"), nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, changed);
  EXPECT_EQ(Requests().size(), 1u);
  // Gone since it was read.
  s3.objects.clear();
  // A missing object gives the same error as a changed one. Storing here would bring back an
  // object that somebody deleted, so the map must still be empty afterwards.
  put = bucket_->StoreOver("a.m3u8", "rewritten", bucket_->ReadMark("older"), nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, changed);
  EXPECT_TRUE(s3.objects.empty());
}

// The mark of the decoded text cannot match the hash of the gzip bytes either. The encoding has to
// be looked at first, or the caller would be told that the object changed when it did not.
TEST_F(S3BucketTest, AGzipEncodedObjectReadDecodedIsNotStoredOver) {
  TinyS3 s3;
  s3.objects["/media/a.m3u8"] = {"\x1f\x8b gzip bytes", {{"Content-Encoding", "gzip"}}};
  Serve([&](const RecordedRequest& request) { return s3.Answer(request); });
  auto put = bucket_->StoreOver("a.m3u8", "rewritten", bucket_->ReadMark("decoded"), nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text,
            "\"a.m3u8\" is stored gzip-encoded and was read decoded, so its rewrite cannot be "
            "stored as the object's bytes; nothing stored");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(S3BucketTest, AGzipEncodedObjectIsNotTakenForAPlaylistBySignedReads) {
  TinyS3 s3;
  s3.objects["/media/a.m3u8"] = {"\x1f\x8b gzip bytes", {{"Content-Encoding", "gzip"}}};
  Serve([&](const RecordedRequest& request) { return s3.Answer(request); });
  const std::string encoded =
      "\"a.m3u8\" is stored gzip-encoded, and a signed read gives its encoded bytes, which "
      "cannot be rewritten; nothing stored";
  // Read alone, and read once more after its backup's read kept the bytes.
  auto read = bucket_->SignedRead("a.m3u8");
  // The result has two layers: the outer one is set even though the read failed, and the error
  // sits in the inner one, so both are checked.
  ASSERT_TRUE(read);
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().text, encoded);
  // The backup itself succeeds, because copying needs only the bytes as stored. The encoding must
  // be remembered with those bytes, or the next read would hand them out as a playlist.
  ASSERT_TRUE(bucket_->CopyTo("backup", "a.m3u8"));
  read = bucket_->SignedRead("a.m3u8");
  ASSERT_TRUE(read);
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().text, encoded);
}

// The stat answers with the hash of "older", so the bucket's own check passes and only If-Match on
// the PUT can catch the change. The 412 becomes the same message as a change found earlier, and it
// is not transient, because repeating the PUT would meet the same mismatch.
TEST_F(S3BucketTest, AWriteBetweenTheStatAndThePutIsRefusedByTheServer) {
  Serve([](const RecordedRequest& request) {
    if (request.method == "GET") {
      return MakeReply(206, "Partial Content",
                       {{"ETag", "\"" + Md5Hex("older") + "\""}, {"Content-Range", "bytes 0-0/5"}},
                       "o");
    }
    return ErrorReply(412, "Precondition Failed", "PreconditionFailed");
  });
  auto put = bucket_->StoreOver("a.m3u8", "rewritten", bucket_->ReadMark("older"), nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, "\"a.m3u8\" changed since it was read; nothing stored");
  EXPECT_FALSE(batch::IsTransient(put.error()));
}

// A first copy takes three requests: a stat of the backup, a GET of the original and a PUT that
// carries If-None-Match. The second call stops after the stat, which brings the total to four.
TEST_F(S3BucketTest, CopiesABackupOnlyWhereNoneIsAndKeepsItsHeaders) {
  TinyS3 s3;
  s3.objects["/media/a.m3u8"] = {"original", kServedAs};
  Serve([&](const RecordedRequest& request) { return s3.Answer(request); });
  auto copied = bucket_->CopyTo("backup", "a.m3u8");
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(*copied, CopyOutcome::kMade);
  EXPECT_EQ(s3.objects["/backup/a.m3u8"].bytes, "original");
  EXPECT_EQ(s3.objects["/backup/a.m3u8"].headers, kServedAs);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, "/backup/a.m3u8");
  EXPECT_EQ(requests[2].Header("If-None-Match"), "*");

  // Once there, it is never written again, even when the original changed.
  s3.objects["/media/a.m3u8"].bytes = "rewritten";
  copied = bucket_->CopyTo("backup", "a.m3u8");
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(*copied, CopyOutcome::kAlreadyThere);
  EXPECT_EQ(s3.objects["/backup/a.m3u8"].bytes, "original");
  EXPECT_EQ(Requests().size(), 4u);
}

// CopyTo has already read the original, so SignedRead sends nothing and StoreOver skips its stat.
// If-Match still guards the PUT, which is what makes it sound to act on bytes read earlier.
TEST_F(S3BucketTest, AKeysStepsAfterItsBackupUseWhatTheBackupRead) {
  TinyS3 s3;
  s3.objects["/media/a.m3u8"] = {kPlaylistRead, kServedAs};
  Serve([&](const RecordedRequest& request) { return s3.Answer(request); });
  auto copied = bucket_->CopyTo("backup", "a.m3u8");
  ASSERT_TRUE(copied) << copied.error().text;
  auto read = bucket_->SignedRead("a.m3u8");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, kPlaylistRead);
  auto put = bucket_->StoreOver("a.m3u8", "#EXTM3U\n/1.ts\n", bucket_->ReadMark(**read), nullptr);
  ASSERT_TRUE(put) << put.error().text;
  EXPECT_EQ(s3.objects["/media/a.m3u8"].headers, kServedAs);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 4u);  // the backup's stat, the GET and PUT of the copy, the PUT
  EXPECT_EQ(requests[3].method, "PUT");
  EXPECT_EQ(requests[3].target, "/media/a.m3u8");
  EXPECT_EQ(requests[3].Header("If-Match"), Md5Hex(kPlaylistRead));

  // The object changes after the copy read it: the server refuses the PUT.
  s3.objects.erase("/backup/a.m3u8");
  // With the old backup still in place CopyTo would stop at its stat and never read the original
  // again, so the backup is erased and the original put back before the second round.
  s3.objects["/media/a.m3u8"] = {kPlaylistRead, kServedAs};
  ASSERT_TRUE(bucket_->CopyTo("backup", "a.m3u8"));
  s3.objects["/media/a.m3u8"].bytes = "written meanwhile";
  put = bucket_->StoreOver("a.m3u8", "#EXTM3U\n/1.ts\n", bucket_->ReadMark(kPlaylistRead), nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, "\"a.m3u8\" changed since it was read; nothing stored");
  EXPECT_EQ(s3.objects["/media/a.m3u8"].bytes, "written meanwhile");
}

// The same 412 that StoreOver reports as an error counts as success here: a backup written by
// someone else in the meantime is still a backup, and it must not be replaced.
TEST_F(S3BucketTest, ABackupWrittenBetweenTheStatAndThePutIsAlreadyThere) {
  Serve([](const RecordedRequest& request) {
    if (request.target.starts_with("/backup") && request.method == "GET") {
      return ErrorReply(404, "Not Found", "NoSuchKey");
    }
    if (request.method == "GET") return MakeReply(200, "OK", {}, "original");
    return ErrorReply(412, "Precondition Failed", "PreconditionFailed");
  });
  auto copied = bucket_->CopyTo("backup", "a.m3u8");
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(*copied, CopyOutcome::kAlreadyThere);
}

// The server does the copying, so the PUT has no body and names its source in a header, escaped
// like a path. The COPY directive keeps the metadata stored with the backup.
TEST_F(S3BucketTest, RestoresByCopyObjectWithTheBackupsMetadata) {
  std::string answer = "<CopyObjectResult><ETag>abc</ETag></CopyObjectResult>";
  Serve([&](const RecordedRequest&) { return MakeReply(200, "OK", {kXml}, answer); });
  auto restored = bucket_->CopyOver("backup", "a b+.m3u8");
  ASSERT_TRUE(restored) << restored.error().text;
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/media/a%20b%2B.m3u8");
  EXPECT_EQ(requests[0].Header("x-amz-copy-source"), "/backup/a%20b%2B.m3u8");
  EXPECT_EQ(requests[0].Header("x-amz-metadata-directive"), "COPY");
  EXPECT_EQ(requests[0].Header("Content-Length"), "0");

  // A 200 whose body is an Error: the copy failed after all.
  answer = "<Error><Code>InternalError</Code><Message>copy failed</Message></Error>";
  // S3 can send the 200 status before a copy has finished, so the body decides. The lambda holds
  // `answer` by reference, which lets the test change the reply without a new server.
  restored = bucket_->CopyOver("backup", "a.m3u8");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text, "InternalError (200 OK): copy failed");
}

// An ETag with a part suffix such as "-2" is not the MD5 of the object's bytes. The stat therefore
// sends a second GET without a Range and hashes the body, which makes two requests.
TEST_F(S3BucketTest, AMultipartEtagIsNoHashSoTheObjectIsRead) {
  const std::string bytes = "#EXTM3U\nmultipart\n";
  Serve([&](const RecordedRequest& request) {
    if (request.Header("Range").empty()) {
      return MakeReply(200, "OK", {{"ETag", "\"d41d8cd98f00b204e9800998ecf8427e-2\""}}, bytes);
    }
    return MakeReply(206, "Partial Content",
                     {{"ETag", "\"d41d8cd98f00b204e9800998ecf8427e-2\""},
                      {"Content-Range", "bytes 0-0/" + std::to_string(bytes.size())}},
                     "#");
  });
  auto stat = bucket_->StatIn("media", "a.m3u8");
  ASSERT_TRUE(stat) << stat.error().text;
  ASSERT_TRUE(*stat);
  EXPECT_EQ((*stat)->hash, Md5Hex(bytes));
  EXPECT_EQ((*stat)->size, bytes.size());
  EXPECT_EQ(Requests().size(), 2u);
}

// The counterpart of the case above: CopyTo needs to know only that the backup exists, so it must
// not pay for a full read to get a hash.
TEST_F(S3BucketTest, AMultipartDestinationIsNotReadWhenOnlyItsBeingThereCounts) {
  Serve([&](const RecordedRequest&) {
    return MakeReply(
        206, "Partial Content",
        {{"ETag", "\"d41d8cd98f00b204e9800998ecf8427e-2\""}, {"Content-Range", "bytes 0-0/18"}},
        "#");
  });
  auto copied = bucket_->CopyTo("backup", "a.m3u8");
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(*copied, CopyOutcome::kAlreadyThere);
  EXPECT_EQ(Requests().size(), 1u);
}

// Status alone does not decide: three 403 cases differ in refusal by their Code, and of the two
// 404 cases one is an error while the other means that the object is not there. The later rows
// cover extra advice in the text and bodies that give no usable Code.
TEST_F(S3BucketTest, RefusalsAreNamedAndToldApart) {
  const struct {
    std::string name;
    Reply reply;
    std::string text;  // empty: no stat error
    Refusal refusal;
    bool transient;
    bool missing;  // the stat says there is no such object
  } cases[] = {
      {"bad signature", ErrorReply(403, "Forbidden", "SignatureDoesNotMatch"),
       "SignatureDoesNotMatch (403 Forbidden): told", Refusal::kCredentials, false, false},
      {"unknown key", ErrorReply(403, "Forbidden", "InvalidAccessKeyId"),
       "InvalidAccessKeyId (403 Forbidden): told", Refusal::kCredentials, false, false},
      {"denied", ErrorReply(403, "Forbidden", "AccessDenied"), "AccessDenied (403 Forbidden): told",
       Refusal::kNone, false, false},
      {"no bucket", ErrorReply(404, "Not Found", "NoSuchBucket"),
       "NoSuchBucket (404 Not Found): told", Refusal::kNoSuchBucket, false, false},
      {"no key", ErrorReply(404, "Not Found", "NoSuchKey"), "", Refusal::kNone, false, true},
      {"slow down", ErrorReply(503, "Service Unavailable", "SlowDown"),
       "SlowDown (503 Service Unavailable): told", Refusal::kNone, true, false},
      {"internal", ErrorReply(500, "Internal Server Error", "InternalError"),
       "InternalError (500 Internal Server Error): told", Refusal::kNone, true, false},
      {"skew",
       MakeReply(403, "Forbidden", {kXml},
                 "<Error><Code>RequestTimeTooSkewed</Code><Message>The difference between the "
                 "request time and the current time is too large.</Message><RequestTime>"
                 "20270105T010203Z</RequestTime><ServerTime>2027-01-05T03:02:03Z</ServerTime>"
                 "</Error>"),
       "RequestTimeTooSkewed (403 Forbidden): The difference between the request time and the "
       "current time is too large.; this machine's clock is too far from the server's (server "
       "time 2027-01-05T03:02:03Z, request time 20270105T010203Z): set the clock right",
       Refusal::kNone, false, false},
      {"wrong region",
       MakeReply(400, "Bad Request", {kXml},
                 "<Error><Code>AuthorizationHeaderMalformed</Code><Message>The authorization "
                 "header is malformed; the region 'eu-west-3' is wrong; expecting "
                 "'eu-central-1'</Message><Region>eu-central-1</Region></Error>"),
       "AuthorizationHeaderMalformed (400 Bad Request): The authorization header is malformed; "
       "the region 'eu-west-3' is wrong; expecting 'eu-central-1'; check region (the server "
       "expects \"eu-central-1\")",
       Refusal::kNone, false, false},
      {"not xml", MakeReply(403, "Forbidden", {}, "denied\tby the proxy"),
       "403 Forbidden, with an error body that is not XML: line 1, column 1: syntax error "
       "(denied\\tby the proxy)",
       Refusal::kNone, false, false},
      {"cut xml", MakeReply(403, "Forbidden", {kXml}, "<Error><Code>Signature"),
       "403 Forbidden, with an error body that is cut short after 22 bytes", Refusal::kNone, false,
       false},
      {"no code", MakeReply(400, "Bad Request", {kXml}, "<Error><Message>x</Message></Error>"),
       "400 Bad Request, with an error body that names no error Code", Refusal::kNone, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve([&](const RecordedRequest&) { return c.reply; });
    auto stat = bucket_->StatIn("media", "a.m3u8");
    // A missing key is a successful stat with nothing in it, so the error checks below do not
    // apply.
    if (c.missing) {
      ASSERT_TRUE(stat) << stat.error().text;
      EXPECT_FALSE(*stat);
      continue;
    }
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error().text, c.text);
    EXPECT_EQ(RefusalOf(stat.error()), c.refusal);
    EXPECT_EQ(batch::IsTransient(stat.error()), c.transient);
  }
  // The server's own slow-down, and the wait it asks for, reach the retries.
  Serve([](const RecordedRequest&) {
    Reply reply = ErrorReply(503, "Service Unavailable", "SlowDown");
    // The first line break ends the status line, so two bytes past its start is where the headers
    // begin, and the new header goes in front of the others.
    reply.bytes.insert(reply.bytes.find("\r\n") + 2, "Retry-After: 7\r\n");
    return reply;
  });
  auto stat = bucket_->StatIn("media", "a.m3u8");
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().code, "SlowDown");
  EXPECT_TRUE(stat.error().slow_down);
  EXPECT_EQ(stat.error().retry_after_seconds, 7);
}

// The empty record of requests shows that both calls fail before anything is sent. Without a key
// the path would name the bucket itself, and the request would mean something else.
TEST_F(S3BucketTest, TheEmptyKeyIsNoObjectAndNothingIsSentForIt) {
  Serve([](const RecordedRequest&) { return MakeReply(200, "OK", {kXml}, "<ListBucketResult/>"); });
  auto stat = bucket_->StatIn("media", "");
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().text, "the empty key names no S3 object");
  auto put = bucket_->StoreOver("", "x", "", nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, "the empty key names no S3 object");
  EXPECT_TRUE(Requests().empty());
}

// The endpoint is given with and without its trailing slash, and both must yield the same target,
// without a doubled slash. Prefix and marker are left out of the query when they are empty.
TEST(S3BucketPaths, RequestsGoBelowTheEndpointsOwnPath) {
  LoopbackServer server([](const RecordedRequest&) {
    return MakeReply(200, "OK", {kXml}, "<ListBucketResult></ListBucketResult>");
  });
  platform::CurlTransport transport{platform::ProxySettings{}};
  for (const char* path : {"/s3", "/s3/"}) {
    S3Settings settings;
    settings.bucket = "media";
    settings.endpoint = server.origin() + path;
    settings.path_style = true;
    S3Bucket bucket(std::move(settings), transport);
    auto listed = bucket.ListPageIn("media", "", "", 5);
    ASSERT_TRUE(listed) << listed.error().text;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/s3/media?list-type=2&max-keys=5");
  EXPECT_EQ(requests[1].target, "/s3/media?list-type=2&max-keys=5");
}

// Building a bucket with a bad endpoint does not fail; the error comes from the first call made on
// it. A host and port without a scheme is refused too, not taken for http.
TEST_F(S3BucketTest, AnEndpointThatIsNoUrlFailsEveryExchangeSayingSo) {
  for (const auto& [endpoint, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "no endpoint: set endpoint to the service's URL"},
           {"ftp://host", "endpoint \"ftp://host\" is not an http or https URL"},
           {"127.0.0.1:7480", "endpoint \"127.0.0.1:7480\" is not an http or https URL"}}) {
    S3Settings settings;
    settings.bucket = "media";
    settings.endpoint = endpoint;
    S3Bucket bucket(std::move(settings), transport_);
    auto stat = bucket.StatIn("media", "a");
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error().text, text);
  }
}

}  // namespace
}  // namespace storage::s3
