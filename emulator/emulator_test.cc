/*
 * Sends real HTTP requests to an emulator on the loopback address and compares the answers, the
 * stored objects and the counters with fixed expectations. Most tests follow one path: seed
 * objects with Put, send a request through the fixture's helpers, check status and body, then use
 * Get to see whether the request took effect, since an answer and its effect can differ under
 * fault rules. Tests of latency, fault rules and long-lived connections first call Restart with
 * changed options. Rules pick requests by their number, so the order of requests inside those
 * tests is part of what they expect. Connection counts settle only once the server has noticed a
 * close, hence the waits between steps that open connections.
 */
#include "emulator/emulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <latch>
#include <set>
#include <thread>
#include <tuple>

#include "platform/crypto.h"
#include "storage/content_hash.h"
#include "testing/emulator_fixture.h"
#include "testing/temp_dir.h"

namespace emulator {
namespace {

namespace fs = std::filesystem;

// Path and signature are literals from the command line shown below, not values from the QBox
// helper. A mistake made alike by the helper and the emulator would pass the other tests but fail
// here.
TEST_F(EmulatorTest, CopyAcceptsASignatureComputedIndependently) {
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "v1"));
  // printf '%s\n' /copy/ZGVtbzphLm0zdTg=/YmFrOmEubTN1OA== |
  //   openssl dgst -sha1 -hmac SK -binary | base64 | tr '+/' '-_'
  const std::string path = "/copy/ZGVtbzphLm0zdTg=/YmFrOmEubTN1OA==";
  // The signed text holds no time or nonce, so this one header stays valid and serves again for
  // the second copy below.
  const std::string authorization = "QBox AK:WMeujvvKBFIJIMBMvAUP9Ar_Hws=";
  EXPECT_EQ(Judge(Copy(path, authorization), 200), "{}");
  EXPECT_EQ(emulator_->Get("bak", "a.m3u8"), "v1");

  // A second run finds the backup in place and leaves it alone.
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "v2"));
  // The source now holds v2 but the destination still v1, so a refusal that copied anyway would
  // show in the Get that follows.
  EXPECT_EQ(Judge(Copy(path, authorization), 614), R"({"error":"file exists"})");
  EXPECT_EQ(emulator_->Get("bak", "a.m3u8"), "v1");

  // The suffix is part of the signed path, so the forced copy needs a signature of its own; the
  // literal above covers only the plain path.
  const std::string forced = path + "/force/true";
  EXPECT_EQ(Judge(Copy(forced, QBox(forced)), 200), "{}");
  EXPECT_EQ(emulator_->Get("bak", "a.m3u8"), "v2");
}

// Except for the first row, whose source is absent by intent, the good path names an object that
// exists. A 401 or 400 therefore comes from the signature or the path and not from a missing
// source.
TEST_F(EmulatorTest, CopyRefusals) {
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "v1"));
  const std::string good = "/copy/" + Entry("demo:a.m3u8") + "/" + Entry("bak:a.m3u8");
  const std::string missing = "/copy/" + Entry("demo:missing") + "/" + Entry("bak:missing");
  const std::string no_colon = "/copy/" + Entry("demo") + "/" + Entry("bak:a.m3u8");
  // The source entry from the first test with its final "=" cut off: the emulator takes padded
  // base64 only.
  const std::string not_base64 = "/copy/ZGVtbzphLm0zdTg/" + Entry("bak:a.m3u8");
  // "/force" without "/true" gives three segments after "/copy", which is neither the plain form
  // with two nor the forced one with four.
  const std::string extra = good + "/force";
  // Rows that expect 400, 404 or 612 carry a signature made for their own path, so they get past
  // the token check and show the refusal behind it. In the "other scheme" row substr(5) removes
  // the five characters "QBox " and puts "Qbox " in their place, so the scheme's letter case is
  // the one difference from a valid header.
  const ManagementCase cases[] = {
      {"missing source", missing, QBox(missing), 612, R"({"error":"no such file or directory"})"},
      {"no Authorization", good, "", 401, R"({"error":"bad token"})"},
      {"wrong secret key", good, QBox(good, "AK", "other"), 401, R"({"error":"bad token"})"},
      {"wrong access key", good, QBox(good, "AK2"), 401, R"({"error":"bad token"})"},
      {"signature of another path", good, QBox(missing), 401, R"({"error":"bad token"})"},
      {"signature with its query", good, QBox(good + "?x"), 401, R"({"error":"bad token"})"},
      {"other scheme", good, "Qbox " + QBox(good).substr(5), 401, R"({"error":"bad token"})"},
      {"entry without a colon", no_colon, QBox(no_colon), 400,
       R"({"error":"invalid encoded entry"})"},
      {"entry without its padding", not_base64, QBox(not_base64), 400,
       R"({"error":"invalid encoded entry"})"},
      {"extra segment", extra, QBox(extra), 400, R"({"error":"invalid copy path"})"},
      {"unknown call", "/delete/x", QBox("/delete/x"), 404, R"({"error":"no such api"})"},
  };
  ExpectAnswers(cases);
  // One check serves all rows: had any refused call with this destination copied after all, the
  // backup would exist now.
  EXPECT_EQ(emulator_->Get("bak", "a.m3u8"), std::nullopt);
}

TEST_F(EmulatorTest, CopySignsTheDecodedPathAndAFormBody) {
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "v1"));
  // The same request with an escaped "=": signed over the decoded form.
  const std::string decoded = "/copy/" + Entry("demo:a.m3u8") + "/" + Entry("bak:a.m3u8");
  std::string escaped = decoded;
  // "bak:a.m3u8" is ten bytes, one more than a multiple of three, so its base64 ends in "==".
  // rfind takes the second of them and the path ends in "=%3D", which decodes back to the signed
  // form.
  escaped.replace(escaped.rfind('='), 1, "%3D");
  EXPECT_EQ(Judge(Copy(escaped, QBox(decoded)), 200), "{}");

  // A form-encoded body is part of what is signed.
  const std::string path = "/copy/" + Entry("demo:a.m3u8") + "/" + Entry("bak:b.m3u8");
  // The path above names b.m3u8 as its destination because the first copy already made a.m3u8; an
  // unforced copy onto that key would be answered 614 whatever the signature.
  const std::string body = "x=1";
  const std::string authorization =
      "QBox AK:" + platform::Base64UrlEncode(platform::HmacSha1("SK", path + "\n" + body));
  auto client = Client(emulator_->management_port());
  // QBox(path) leaves the body out of the signed text, so it does not fit a request that carries
  // "x=1" as form data. The second post sends the same path and body, signed over path, newline
  // and body, and passes.
  EXPECT_EQ(Judge(client->Post(path.c_str(), {{"Authorization", QBox(path)}}, body,
                               "application/x-www-form-urlencoded"),
                  401),
            R"({"error":"bad token"})");
  EXPECT_EQ(Judge(client->Post(path.c_str(), {{"Authorization", authorization}}, body,
                               "application/x-www-form-urlencoded"),
                  200),
            "{}");
}

// The token is a literal as well, so the emulator's reading of a token is checked without the
// Token and Policy helpers. Its deadline, 4294967295, is 2^32 - 1, the last value that fits 32
// bits; UploadRefusals covers the next one up.
TEST_F(EmulatorTest, UploadAcceptsATokenComputedIndependently) {
  // printf '{"scope":"demo:a.m3u8","deadline":4294967295}' | base64 | tr '+/' '-_' gives the
  // policy; printf %s "$policy" | openssl dgst -sha1 -hmac SK -binary | base64 | tr '+/' '-_'
  // the signature.
  const std::string token =
      "AK:fusDbchvG9S-0Ti-1s1yVdjclyM=:"
      "eyJzY29wZSI6ImRlbW86YS5tM3U4IiwiZGVhZGxpbmUiOjQyOTQ5NjcyOTV9";
  // The file's bytes end in a newline, which the hash in the reply covers too. That hash is one
  // prefix byte and a 20-byte SHA-1: 21 bytes, a multiple of three, so its base64 is 28 characters
  // without padding.
  const std::string body =
      Form({{"token", token}, {"key", "a.m3u8"}, {"file", "hello\n", "a.m3u8"}});
  // ( printf '\x16'; printf 'hello\n' | openssl dgst -sha1 -binary ) | base64 | tr '+/' '-_'
  EXPECT_EQ(Judge(Upload(body), 200), R"({"hash":"FvVy05b66SBmKHFPss4A9y6U8iWP","key":"a.m3u8"})");
  EXPECT_EQ(emulator_->Get("demo", "a.m3u8"), "hello\n");
}

// Each row spoils one part of an upload that would otherwise pass, and the exact reply tells which
// check refused it.
TEST_F(EmulatorTest, UploadRefusals) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Valid for an hour and for a.m3u8 only. Rows built on it and sent with that key fail because of
  // the form; the "scope of another key" row fails because the key differs.
  const std::string good = Token(Policy("demo:a.m3u8", now + 3600));
  // The default key matches the scope of `good`, so a row names a key only when the key is what it
  // varies.
  auto form = [](const std::string& token, const std::string& key = "a.m3u8") {
    return Form({{"token", token}, {"key", key}, {"file", "data", "a.m3u8"}});
  };
  struct Case {
    const char* name;
    std::string body;
    std::string type;
    int status;
    const char* reply;
  };
  // The expired row lies a full minute back, so a clock tick between building the table and
  // sending it changes nothing. "key twice" repeats the same value, which shows that the
  // repetition itself is refused and not a conflict between values. Cutting ten bytes off the end
  // damages the closing boundary and leaves the fields before it whole.
  const Case cases[] = {
      {"bad signature", form(Token(Policy("demo:a.m3u8", now + 3600), "AK", "other")), FormType(),
       401, R"({"error":"bad token"})"},
      {"unknown access key", form(Token(Policy("demo:a.m3u8", now + 3600), "AK2")), FormType(), 401,
       R"({"error":"bad token"})"},
      {"expired deadline", form(Token(Policy("demo:a.m3u8", now - 60))), FormType(), 401,
       R"({"error":"bad token"})"},
      {"deadline past 32 bits", form(Token(Policy("demo:a.m3u8", int64_t{1} << 32))), FormType(),
       401, R"({"error":"bad token"})"},
      {"deadline missing", form(Token(R"({"scope":"demo:a.m3u8"})")), FormType(), 401,
       R"({"error":"bad token"})"},
      {"deadline as a string", form(Token(R"({"scope":"demo:a.m3u8","deadline":"9"})")), FormType(),
       401, R"({"error":"bad token"})"},
      {"scope of another key", form(good, "b.m3u8"), FormType(), 401, R"({"error":"bad token"})"},
      {"policy not JSON", form(Token("scope=demo")), FormType(), 401, R"({"error":"bad token"})"},
      {"token of two fields", form("AK:" + platform::Base64UrlEncode("{}")), FormType(), 401,
       R"({"error":"bad token"})"},
      {"no token", Form({{"key", "a.m3u8"}, {"file", "data", "a.m3u8"}}), FormType(), 401,
       R"({"error":"bad token"})"},
      {"no file", Form({{"token", good}, {"key", "a.m3u8"}}), FormType(), 400,
       R"({"error":"file is not specified"})"},
      {"key twice", Form({{"token", good}, {"key", "a.m3u8"}, {"key", "a.m3u8"}, {"file", "d"}}),
       FormType(), 400, R"({"error":"field key given twice"})"},
      {"wrong crc32", Form({{"token", good}, {"key", "a.m3u8"}, {"crc32", "1"}, {"file", "d"}}),
       FormType(), 400, R"({"error":"crc32 does not match"})"},
      {"malformed form", "garbage", FormType(), 400,
       R"({"error":"multipart: body does not begin with its boundary"})"},
      {"form cut short", form(good).substr(0, form(good).size() - 10), FormType(), 400,
       R"({"error":"multipart: no closing boundary"})"},
      {"not a form", form(good), "application/octet-stream", 400,
       R"({"error":"multipart: content type is not multipart/form-data"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Judge(Upload(c.body, c.type), c.status), c.reply);
  }
  // All the rows aim at bucket demo, and none may have left an object under the key that most of
  // them name.
  EXPECT_EQ(emulator_->Get("demo", "a.m3u8"), std::nullopt);
}

TEST_F(EmulatorTest, UploadWithABucketScopeOrAChecksum) {
  const int64_t deadline = static_cast<int64_t>(std::time(nullptr)) + 60;
  // Hashes: ( printf '\x16'; printf 1 | openssl dgst -sha1 -binary ) | base64 | tr '+/' '-_'
  const std::string bucket_only = Token(Policy("demo", deadline));
  // A scope that names only the bucket grants any key in it, so the form's key field decides where
  // the file goes.
  EXPECT_EQ(Judge(Upload(Form({{"token", bucket_only}, {"key", "x/y"}, {"file", "1"}})), 200),
            R"({"hash":"FjVqGSt5E7BMVFdNGMKNRuY5VCir","key":"x/y"})");
  EXPECT_EQ(emulator_->Get("demo", "x/y"), "1");
  // With neither a key field nor a key in the scope there is nowhere to store the file. That is a
  // 400 and not a 401, as the token itself is good.
  EXPECT_EQ(Judge(Upload(Form({{"token", bucket_only}, {"file", "1"}})), 400),
            R"({"error":"no key: the form has none and the scope names only a bucket"})");

  // A scope key serves when the form has no key field; a checksum that fits.
  // printf 'abc' | gzip -c | tail -c8 | od -An -tu4 -N4  ->  891568578
  const std::string scoped = Token(Policy("demo:c", deadline));
  // The form has no key field, and the "c" in the reply comes from the scope. The crc32 field is
  // the checksum as a decimal number.
  EXPECT_EQ(Judge(Upload(Form({{"token", scoped}, {"crc32", "891568578"}, {"file", "abc"}})), 200),
            R"({"hash":"FqmZPjZHBoFquj4lcXhQwmyc0Nid","key":"c"})");
  EXPECT_EQ(emulator_->Get("demo", "c"), "abc");
}

// A token whose policy says "insertOnly" makes a new key and is refused,
// writing nothing, over an existing one.
TEST_F(EmulatorTest, UploadInsertOnlyRefusesAnExistingKey) {
  const int64_t deadline = static_cast<int64_t>(std::time(nullptr)) + 60;
  // Writes the policy's JSON by hand to add insertOnly. The key goes in unescaped, which suits the
  // plain keys used here; a quote or backslash in it would break the JSON.
  auto insert_only = [&](const std::string& key, int value) {
    return Token(R"({"scope":"demo:)" + key + R"(","deadline":)" + std::to_string(deadline) +
                 R"(,"insertOnly":)" + std::to_string(value) + "}");
  };
  ASSERT_TRUE(emulator_->Put("demo", "old", "kept"));
  // The order of the rows matters: the refusal over "old" must run while it still holds "kept",
  // because the last row overwrites it. That row also shows that insertOnly 0 acts as if the field
  // were absent. Both successes give the same hash, since it depends on the bytes and not on the
  // key.
  const struct {
    const char* name;
    std::string key;
    int insert_only;
    int status;
    std::string reply;
    std::string held;  // afterwards
  } cases[] = {
      // ( printf '\x16'; printf new | openssl dgst -sha1 -binary ) | base64 | tr '+/' '-_'
      {"a new key", "fresh", 1, 200, R"({"hash":"FsKmsD8ZDfsrSqkfivjUd6m8NAHc","key":"fresh"})",
       "new"},
      {"an existing key", "old", 1, 614, R"({"error":"file exists"})", "kept"},
      {"an existing key without it", "old", 0, 200,
       R"({"hash":"FsKmsD8ZDfsrSqkfivjUd6m8NAHc","key":"old"})", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body =
        Form({{"token", insert_only(c.key, c.insert_only)}, {"key", c.key}, {"file", "new"}});
    EXPECT_EQ(Judge(Upload(body), c.status), c.reply);
    EXPECT_EQ(emulator_->Get("demo", c.key), c.held);
  }
}

// Keys are arbitrary bytes to the service but become names on disk here. The test uploads keys
// that would be troublesome as paths, checks where their files landed, and then reads each one
// back over HTTP and directly.
TEST_F(EmulatorTest, AwkwardKeysStayInsideTheBucketAndDownload) {
  const int64_t deadline = static_cast<int64_t>(std::time(nullptr)) + 60;
  // The key with a NUL byte is built with its length, 9, because a plain literal would end at the
  // NUL and leave just "nul". The list also holds parent-folder steps, non-ASCII bytes, JSON and
  // URL specials, and the empty key.
  const std::vector<std::string> keys = {
      "live/ch1/index.m3u8",           "../../escape.m3u8", "..", std::string("nul\0.m3u8", 9),
      "caf\xC3\xA9 \xE2\x9C\x93.m3u8", "a\"b\\c :?#",       "",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // The key is appended to the file's content, so two keys that ended up in one object would
    // show as a wrong body when read back.
    const std::string body = Form({{"token", Token(Policy(ScopeOf(key), deadline))},
                                   {"key", key},
                                   {"file", "#EXTM3U\n" + key, "f"}});
    // find returning 0 means that the reply begins with this text; the hash itself is left to the
    // tests with known values.
    EXPECT_EQ(Judge(Upload(body), 200).find(R"({"hash":")"), 0u);
  }
  const fs::path bucket = fs::path(root_) / "root" / "demo";
  size_t files = 0;
  // The walk starts at root_, a level above the store's own folder "root", so that a file written
  // beside the store is found too.
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(root_))) {
    if (entry.is_directory()) continue;
    ++files;
    const fs::path relative = entry.path().lexically_relative(bucket);
    // A file outside the bucket has a relative path that begins with "..": root_/x seen from
    // root_/root/demo is "../../x".
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << entry.path();
  }
  // One file for each key: fewer would mean that keys share a file, more that something besides
  // the objects was written.
  EXPECT_EQ(files, keys.size());

  auto client = Client(emulator_->download_port());
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // "?" and "#" would begin a query or a fragment: the client escapes them.
    auto result = client->Get(EncodePath(key).c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "#EXTM3U\n" + key);
    EXPECT_EQ(emulator_->Get("demo", key), "#EXTM3U\n" + key);
  }
}

TEST_F(EmulatorTest, DownloadServesTheBucketByDecodedPath) {
  ASSERT_TRUE(emulator_->Put("demo", "a b.m3u8", "#EXTM3U\n"));
  ASSERT_TRUE(emulator_->Put("demo", "seg.ts", "ts"));
  // The bucket exists and holds this object, but the download domain serves demo alone, so "/x"
  // below must be a 404.
  ASSERT_TRUE(emulator_->Put("other", "x", "not served"));
  struct Case {
    const char* target;
    int status;
    const char* type;
    const char* body;
  };
  // The type follows the key's extension for playlists, while "seg.ts" gets the general binary
  // type. The last two targets hold an escape cut short and one with digits that are not
  // hexadecimal; both are refused as malformed, not looked up as keys.
  const Case cases[] = {
      {"/a%20b.m3u8", 200, "application/vnd.apple.mpegurl", "#EXTM3U\n"},
      {"/a%20b.m3u8?start=20", 200, "application/vnd.apple.mpegurl", "#EXTM3U\n"},
      {"/seg.ts", 200, "application/octet-stream", "ts"},
      {"/x", 404, "application/json", R"({"error":"no such file or directory"})"},
      {"/a%2", 400, "application/json", R"({"error":"invalid URL escape"})"},
      {"/a%zz", 400, "application/json", R"({"error":"invalid URL escape"})"},
  };
  auto client = Client(emulator_->download_port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto result = client->Get(c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // An exact comparison, so a charset or other parameter added to the type would fail it.
    EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(result->body, c.body);
  }
}

TEST_F(EmulatorTest, CountsRequestsAndConnectionsPerEndpoint) {
  ASSERT_TRUE(emulator_->Put("demo", "a", "1"));
  {
    // The client lives in this block only. Leaving the block closes its connection, which lets the
    // next one count as a second connection without raising the peak.
    auto client = Client(emulator_->download_port());
    client->set_keep_alive(true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Get("/a"));
    EXPECT_EQ(emulator_->stats().download.requests, 3u);
    EXPECT_EQ(emulator_->stats().download.connections, 1u);
  }
  AwaitConnectionsClosed();  // else the next connection may overlap it
  // A 404 counts as a request like any other: it is the fourth download, on the second connection.
  ASSERT_TRUE(Client(emulator_->download_port())->Get("/missing"));
  AwaitConnectionsClosed();
  // Refused for its missing signature, yet still counted among the management requests.
  ASSERT_TRUE(Copy("/copy/x/y", ""));
  const Stats stats = emulator_->stats();
  EXPECT_EQ(stats.download.requests, 4u);
  EXPECT_EQ(stats.download.connections, 2u);
  EXPECT_EQ(stats.management.requests, 1u);
  EXPECT_EQ(stats.upload.requests, 0u);
  EXPECT_EQ(stats.upload.connections, 0u);

  // The stats request is not counted among the requests; its connection is.
  AwaitConnectionsClosed();
  // The answer is written while the connection that asks for it is open, so management shows
  // open_connections 1. Its connections are 2, the copy's and this one, while requests stays at 1.
  // The peak is 1 because the copy's connection had closed before.
  auto result = Client(emulator_->management_port())->Get("/_stats");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(
      result->body,
      R"({"download":{"requests":4,"connections":2,"open_connections":0,"peak_connections":1},)"
      R"("management":{"requests":1,"connections":2,"open_connections":1,)"
      R"("peak_connections":1},)"
      R"("upload":{"requests":0,"connections":0,"open_connections":0,"peak_connections":0},)"
      R"("listing":{"requests":0}})");
}

// The port is held by the fixture's emulator, so Start must fail and name the address and port.
// Linux lets two sockets bind one port when both set SO_REUSEPORT, so this refusal does not come
// from the kernel under all socket settings.
TEST_F(EmulatorTest, ReportsAPortInUse) {
  Options options = emulator_->options();
  options.download_port = emulator_->download_port();
  auto second = Emulator::Start(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text,
            "cannot listen on 127.0.0.1:" + std::to_string(emulator_->download_port()));
  EXPECT_EQ(emulator_->DownloadDomain(), "127.0.0.1:" + std::to_string(emulator_->download_port()));
  EXPECT_EQ(emulator_->ManagementHost(),
            "http://127.0.0.1:" + std::to_string(emulator_->management_port()));
  EXPECT_EQ(emulator_->UploadHost(),
            "http://127.0.0.1:" + std::to_string(emulator_->upload_port()));
}

TEST_F(EmulatorTest, StartRefusesRulesItCannotServe) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    const char* error;
  };
  // Each change spoils one option of a set that otherwise works. Requests are numbered from 1 and
  // picked when the number is a multiple of `every`; 0 would pick none, and a remainder by 0 is
  // undefined in C++. The status 199 lies just below the accepted range.
  const Case cases[] = {
      {"fail every 0th",
       [](Options& o) {
         o.fail = {{EndpointKind::kUpload, 0, 503}};
       },
       "emulator: a fail rule takes every 0th request"},
      {"status 199",
       [](Options& o) {
         o.fail = {{EndpointKind::kUpload, 1, 199}};
       },
       "emulator: injected status 199 is not from 200 to 999"},
      {"drop every 0th",
       [](Options& o) {
         o.drop = {{EndpointKind::kDownload, 0}};
       },
       "emulator: a drop rule takes every 0th request"},
      {"unmade every 0th",
       [](Options& o) {
         o.unmade = {{EndpointKind::kManagement, 0}};
       },
       "emulator: an unmade rule takes every 0th request"},
      {"negative latency", [](Options& o) { o.latency_ms = -1; }, "emulator: negative latency"},
      {"no threads", [](Options& o) { o.threads_per_endpoint = 0; }, "emulator: no threads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that one row's bad value does not carry over and hide the next
    // row's error.
    Options options = emulator_->options();
    c.change(options);
    auto started = Emulator::Start(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, c.error);
  }
}

TEST_F(EmulatorTest, LatencyHoldsBackEveryAnswer) {
  constexpr auto kLatency = std::chrono::milliseconds(150);
  Restart([&](Options& options) { options.latency_ms = static_cast<int>(kLatency.count()); });
  ASSERT_TRUE(emulator_->Put("demo", "a", "1"));
  struct Case {
    const char* name;
    std::function<httplib::Result()> send;
    int status;
  };
  // The rows take different ways to an answer: a served object, a refusal by a handler, a path
  // without a route, and the uncounted stats query. A delay placed only in the handlers would miss
  // the row without a route.
  const Case cases[] = {
      {"download", [&] { return Client(emulator_->download_port())->Get("/a"); }, 200},
      {"download of a missing key", [&] { return Client(emulator_->download_port())->Get("/b"); },
       404},
      {"no route (cpp-httplib's own answer)",
       [&] { return Client(emulator_->download_port())->Post("/a", "", "text/plain"); }, 404},
      {"refused copy", [&] { return Copy("/copy/x/y", ""); }, 401},
      {"stats", [&] { return Client(emulator_->management_port())->Get("/_stats"); }, 200},
      {"malformed upload", [&] { return Upload("garbage"); }, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The measured time includes opening the connection. A busy machine can lengthen it but not
    // shorten it, so only the lower bound is checked.
    const auto begin = std::chrono::steady_clock::now();
    const httplib::Result result = c.send();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_GE(elapsed, kLatency);
  }
}

TEST_F(EmulatorTest, FailAnswersEveryKthRequestAndDoesNothingForIt) {
  Restart([](Options& options) {
    // The three endpoints get rules with different statuses. 612 is also a genuine refusal of a
    // copy, so the body is what tells the injected one apart.
    options.fail = {{EndpointKind::kDownload, 2, 503},
                    {EndpointKind::kManagement, 2, 612},
                    {EndpointKind::kUpload, 1, 500}};
    options.drop = {{EndpointKind::kDownload, 3}};  // the fail rule wins on the 6th
  });
  ASSERT_TRUE(emulator_->Put("demo", "a", "0123456789"));
  ASSERT_TRUE(emulator_->Put("demo", "b", "b"));
  const char* const kInjected = R"({"error":"injected fault"})";

  auto download = Client(emulator_->download_port());
  download->set_keep_alive(true);
  // Requests 2, 4 and 6 are multiples of 2 and fail with 503. Requests 3 and 6 are multiples of 3,
  // but 6 already belongs to the fail rule, so only the third is cut.
  const int statuses[] = {200, 503, -1, 503, 200, 503};  // -1: the answer is cut
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("download " + std::to_string(i + 1));
    auto result = download->Get("/a");
    // A cut answer leaves the result without a response, so there is no status to read and the
    // loop goes on.
    if (statuses[i] < 0) {
      EXPECT_FALSE(result);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, statuses[i]);
    EXPECT_EQ(result->body, statuses[i] == 200 ? "0123456789" : kInjected);
  }

  // The stats query is not numbered; the injected refusal leaves the
  // connection fit for the next request.
  auto management = Client(emulator_->management_port());
  management->set_keep_alive(true);
  // Sends over the one kept-alive client, because the connection count is checked at the end.
  auto copy = [&](const std::string& key) {
    const std::string path = "/copy/" + Entry("demo:" + key) + "/" + Entry("bak:" + key);
    return management->Post(path.c_str(), {{"Authorization", QBox(path)}}, "", 0,
                            "application/x-www-form-urlencoded");
  };
  EXPECT_EQ(Judge(copy("a"), 200), "{}");
  // Placed between the two copies on purpose: if this query took a number, copying b would be the
  // third request and succeed where 612 is expected.
  ASSERT_TRUE(management->Get("/_stats"));
  EXPECT_EQ(Judge(copy("b"), 612), kInjected);
  EXPECT_EQ(emulator_->Get("bak", "b"), std::nullopt);
  // The same copy sent again is the third request, which no rule takes, and now it is made.
  EXPECT_EQ(Judge(copy("b"), 200), "{}");
  EXPECT_EQ(emulator_->Get("bak", "b"), "b");

  auto upload = Client(emulator_->upload_port());
  upload->set_keep_alive(true);
  // The token and form are valid, so the 500 can come only from the rule and the absent object
  // only from the request being skipped.
  const std::string form = Form(
      {{"token", Token(Policy("demo:u", int64_t{1} << 31))}, {"key", "u"}, {"file", "data", "u"}});
  // The second round goes over the same connection, which shows that the first upload's body did
  // not remain there to be read as the start of a new request.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Judge(upload->Post("/", form, FormType().c_str()), 500), kInjected);
  }
  EXPECT_EQ(emulator_->Get("demo", "u"), std::nullopt);

  const Stats stats = emulator_->stats();
  EXPECT_EQ(stats.download.requests, 6u);
  EXPECT_EQ(stats.download.connections, 2u);  // a new one after the cut
  // Three copies, the failed one included: a faulted request is counted, the stats query is not.
  EXPECT_EQ(stats.management.requests, 3u);
  EXPECT_EQ(stats.management.connections, 1u);
  EXPECT_EQ(stats.upload.connections, 1u);
}

// An answer with its members at their defaults, nothing received and not closed, is also what a
// failed socket or connect call gives, so the callers' checks on `closed` and `head` catch that
// case.
struct RawAnswer {
  std::string head;  // status line and headers
  std::string body;
  bool closed = false;  // the server closed the connection
};

// One request on a connection of its own, read until the server closes it (or
// ten seconds pass).
RawAnswer RawExchange(int port, const std::string& request) {
  RawAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  // Bounds each recv, not the whole exchange: a server that stays silent this long ends the read
  // with -1.
  const timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string bytes;
  // A short send counts as a failure and skips the reading. MSG_NOSIGNAL turns a write to a closed
  // connection into an error return instead of a SIGPIPE, which would end the test process.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // recv gives 0 when the peer has closed in an orderly way and -1 on a timeout or error, so
        // only the first is reported as closed.
        answer.closed = n == 0;
        break;
      }
      bytes.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t end = bytes.find("\r\n\r\n");
  // Without a blank line `end` is npos, and substr then puts all the bytes into head and leaves
  // body empty. Otherwise the body starts 4 bytes later, after the "\r\n\r\n".
  answer.head = bytes.substr(0, end);
  if (end != std::string::npos) answer.body = bytes.substr(end + 4);
  return answer;
}

TEST_F(EmulatorTest, DropCutsEveryKthAnswerMidBodyAfterTheWorkIsDone) {
  // On the management and upload endpoints every answer is cut; on the download endpoint the even
  // numbers are, so whole and cut answers can be compared.
  Restart([](Options& options) {
    options.drop = {
        {EndpointKind::kDownload, 2}, {EndpointKind::kManagement, 1}, {EndpointKind::kUpload, 1}};
  });
  ASSERT_TRUE(emulator_->Put("demo", "a", "0123456789"));

  // A client sees the answer break off; the next request is whole again.
  auto client = Client(emulator_->download_port());
  auto whole = client->Get("/a");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "0123456789");
  auto cut = client->Get("/a");
  ASSERT_FALSE(cut);
  // The client received a status line but not the announced length, which cpp-httplib reports as a
  // read error and not as a response with a short body.
  EXPECT_EQ(cut.error(), httplib::Error::Read);
  ASSERT_TRUE(client->Get("/a"));

  // On the wire: the whole length announced, half of it sent, then the end.
  RawAnswer raw = RawExchange(emulator_->download_port(), "GET /a HTTP/1.1\r\nHost: t\r\n\r\n");
  // This is the fourth download and so a cut one; the requests before it were whole, cut and
  // whole. The request does not ask for the connection to be closed.
  EXPECT_TRUE(raw.closed);
  EXPECT_TRUE(raw.head.starts_with("HTTP/1.1 200 OK\r\n")) << raw.head;
  EXPECT_NE(raw.head.find("\r\nContent-Length: 10\r\n"), std::string::npos) << raw.head;
  // Half of the ten bytes announced.
  EXPECT_EQ(raw.body, "01234");

  // A cut copy has copied: only its answer is lost.
  const std::string path = "/copy/" + Entry("demo:a") + "/" + Entry("bak:a");
  // Written by hand so that the partial answer can be seen, as the client would discard it. The
  // body "{}" has two bytes, so the header says 2 and a single "{" arrives.
  raw = RawExchange(emulator_->management_port(),
                    "POST " + path + " HTTP/1.1\r\nHost: t\r\nAuthorization: " + QBox(path) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: 0\r\n\r\n");
  EXPECT_TRUE(raw.closed);
  EXPECT_TRUE(raw.head.starts_with("HTTP/1.1 200 OK\r\n")) << raw.head;
  EXPECT_NE(raw.head.find("\r\nContent-Length: 2\r\n"), std::string::npos) << raw.head;
  EXPECT_EQ(raw.body, "{");
  EXPECT_EQ(emulator_->Get("bak", "a"), "0123456789");

  // And a cut upload has stored its file.
  const std::string form = Form(
      {{"token", Token(Policy("demo:u", int64_t{1} << 31))}, {"key", "u"}, {"file", "data", "u"}});
  auto uploaded = Upload(form);
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error(), httplib::Error::Read);
  // The client saw an error although the file is stored, so an upload that failed this way may
  // still have taken effect.
  EXPECT_EQ(emulator_->Get("demo", "u"), "data");
}

// A copy or an upload answered as made, forced or not, over an existing
// object or onto a new key, leaves every bucket as it was; what writes
// nothing is answered as usual, and a drop rule on the same request wins.
TEST_F(EmulatorTest, UnmadeAnswersAWriteAsDoneAndDoesNothing) {
  // The calls below are numbered: three copies, the copy with a missing source, then the fifth,
  // which both rules take. Another management call added before that one would shift the drop rule
  // onto the wrong request.
  Restart([](Options& options) {
    options.unmade = {{EndpointKind::kManagement, 1}, {EndpointKind::kUpload, 1}};
    options.drop = {{EndpointKind::kManagement, 5}};
  });
  ASSERT_TRUE(emulator_->Put("demo", "a", "object"));
  ASSERT_TRUE(emulator_->Put("bak", "old", "backup"));
  const std::string onto_new = "/copy/" + Entry("demo:a") + "/" + Entry("bak:a");
  const std::string onto_existing = "/copy/" + Entry("demo:a") + "/" + Entry("bak:old");
  const std::string restore = "/copy/" + Entry("bak:old") + "/" + Entry("demo:a") + "/force/true";
  // Normally the second copy would be refused with 614, as bak:old exists and force is not given;
  // under the rule it is acknowledged too. The third would overwrite demo:a if it were really
  // made.
  for (const std::string& copy : {onto_new, onto_existing, restore}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(Judge(Call(copy), 200), "{}");
  }
  EXPECT_EQ(emulator_->Get("bak", "a"), std::nullopt);
  EXPECT_EQ(emulator_->Get("bak", "old"), "backup");
  EXPECT_EQ(emulator_->Get("demo", "a"), "object");
  // A missing source is still refused, and a stat still tells the facts.
  EXPECT_EQ(Judge(Call("/copy/" + Entry("demo:none") + "/" + Entry("bak:none")), 612),
            R"({"error":"no such file or directory"})");
  auto dropped = Call("/copy/" + Entry("demo:a") + "/" + Entry("bak:a"));  // the 5th
  EXPECT_FALSE(dropped) << "the drop rule wins";
  // This also depends on the first copy not having been made: had bak:a existed, the fifth call
  // would have been refused as a copy onto an existing key.
  EXPECT_EQ(emulator_->Get("bak", "a"), "object") << "and a dropped copy is made";
  // The size 6 and the hash belong to "object", so the stat reports what is stored and not what
  // the acknowledged restore claimed.
  EXPECT_EQ(Judge(Call("/stat/" + Entry("demo:a")), 200)
                .find(R"({"fsize":6,"hash":")" + storage::ContentHash("object")),
            0u);

  // The reply carries the hash of the bytes that were sent, as a real success would, while the Get
  // and the download after it still find the old ones.
  EXPECT_EQ(UploadObject("demo", "a", "uploaded"),
            R"({"hash":")" + storage::ContentHash("uploaded") + R"(","key":"a"})");
  EXPECT_EQ(emulator_->Get("demo", "a"), "object");
  auto download = Client(emulator_->download_port())->Get("/a");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, "object");
}

// Opens 256 connections on each of the three listeners, holds them all at once, and then sends a
// second request over each. A connection keeps one server thread, so each listener needs as many
// threads as it has clients here.
TEST_F(EmulatorTest, Serves256ConnectionsAtOnceOnEachEndpoint) {
  // Kept alive long enough that no connection ends while the others open.
  Restart([](Options& options) { options.keep_alive_seconds = 30; });
  ASSERT_TRUE(emulator_->Put("demo", "a", "1"));
  constexpr int kClients = 256;
  struct Kind {
    int port;
    std::function<httplib::Result(httplib::Client&)> send;
    int status;
  };
  // The copy is unsigned and the upload malformed, so those two are answered with refusals and
  // write nothing; the test is about connections, and a refusal needs one as much as a success.
  const Kind kinds[] = {
      {emulator_->download_port(), [](httplib::Client& c) { return c.Get("/a"); }, 200},
      {emulator_->management_port(),
       [](httplib::Client& c) {
         return c.Post("/copy/x/y", "", "application/x-www-form-urlencoded");
       },
       401},
      {emulator_->upload_port(),
       [](httplib::Client& c) { return c.Post("/", "garbage", FormType().c_str()); }, 400},
  };
  // Counts 768 first answers, 256 for each listener; the main thread reads the counters only when
  // all of them are in.
  std::latch answered(3 * kClients);
  std::latch release(1);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (const Kind& kind : kinds) {
    for (int i = 0; i < kClients; ++i) {
      // The lambda captures by reference. `kind` refers to an element of `kinds`, which, like the
      // latches and the counter, outlives the threads because they are joined below.
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", kind.port);
        client.set_keep_alive(true);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        auto first = kind.send(client);
        // Counted down whether or not the request succeeded; a failed client that skipped this
        // would leave the main thread waiting for ever.
        answered.count_down();
        // Keeps the client, and with it the connection, alive until the counters have been read.
        release.wait();
        auto second = kind.send(client);
        if (first && first->status == kind.status && second && second->status == kind.status) {
          good.fetch_add(1);
        }
      });
    }
  }
  answered.wait();
  // Taken before the release, while the clients still hold their connections; afterwards they
  // close one by one and open_connections would depend on timing.
  const Stats held = emulator_->stats();
  release.count_down();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 3 * kClients);
  const Stats after = emulator_->stats();
  for (auto [name, during, end] : {std::tuple{"download", held.download, after.download},
                                   std::tuple{"management", held.management, after.management},
                                   std::tuple{"upload", held.upload, after.upload}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(during.open_connections, uint64_t{kClients});
    EXPECT_EQ(during.peak_connections, uint64_t{kClients});
    // Each client's second request came over its first connection.
    EXPECT_EQ(end.connections, uint64_t{kClients});
    // 512 requests over 256 connections, so no client had to reconnect for its second request.
    EXPECT_EQ(end.requests, uint64_t{2 * kClients});
    EXPECT_EQ(end.peak_connections, uint64_t{kClients});
  }
}

TEST_F(EmulatorTest, CountsThePeakOfOpenConnections) {
  Restart([](Options& options) { options.keep_alive_seconds = 30; });
  // Returns the clients so that the caller's variable keeps their connections open; they close
  // when the caller's block ends.
  auto open = [&](int count) {
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(Client(emulator_->download_port()));
      clients.back()->set_keep_alive(true);
      // The request is needed because the client connects on its first request, not when it is
      // made. EXPECT is used since ASSERT returns without a value, which this lambda cannot do.
      EXPECT_TRUE(clients.back()->Get("/missing"));
    }
    return clients;
  };
  {
    const auto three = open(3);
    EXPECT_EQ(emulator_->stats().download.open_connections, 3u);
    EXPECT_EQ(emulator_->stats().download.peak_connections, 3u);
  }
  // Without the wait, connections of the first batch might still count as open when the second
  // starts, and the peak could rise as far as 5.
  AwaitConnectionsClosed();
  {
    const auto two = open(2);
    EXPECT_EQ(emulator_->stats().download.open_connections, 2u);
    // Two are open now, but the peak keeps the earlier 3: it goes up with new connections and not
    // down with closed ones.
    EXPECT_EQ(emulator_->stats().download.peak_connections, 3u);
  }
  AwaitConnectionsClosed();
  const Stats stats = emulator_->stats();
  // The total adds both batches, 3 + 2, while the peak keeps only the larger.
  EXPECT_EQ(stats.download.connections, 5u);
  EXPECT_EQ(stats.download.peak_connections, 3u);
  // Peaks are kept for each listener, so the download connections leave management at zero.
  EXPECT_EQ(stats.management.peak_connections, 0u);
}

}  // namespace
}  // namespace emulator
