/*
 * Runs CurlTransport::RoundTrip against servers on the loopback address and checks connection
 * reuse, gzip decoding, short bodies, malformed answers, the choice of proxy and the refusal of an
 * untrusted certificate. Most tests script the replies of a LoopbackServer, then read either the
 * failed result or, once a status has arrived, the response and its body_error. Tests in the
 * fixture keep one transport for all their exchanges, so connections and curl's state carry over
 * from one case to the next.
 */
#include "platform/curl_transport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>

#include "testing/gzip.h"
#include "testing/loopback_server.h"

namespace platform {
namespace {

using testing_support::Gzip;
using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// value() throws on an address that does not parse, so a mistake in a test's address ends that
// test instead of sending an empty request.
Request GetRequest(std::string_view address, bool decode_gzip = false) {
  Request request;
  request.url = ParseUrl(address).value();
  request.decode_gzip = decode_gzip;
  return request;
}

// A transport of its own per test, so that no proxy variable of the machine
// and no connection of another test plays a part.
class CurlTransportTest : public ::testing::Test {
 protected:
  // Empty settings have to be passed by hand: the constructor's default argument reads the
  // environment.
  CurlTransport transport_{ProxySettings{}};
};

TEST_F(CurlTransportTest, ReusesOneConnection) {
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK", {}, "x"); });
  for (int i = 0; i < 5; ++i) {
    Request request = GetRequest(server.origin() + "/a");
    auto response = transport_.RoundTrip(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "x");
  }
  EXPECT_EQ(server.requests().size(), 5u);
  // Read together with the count of five requests: each one reached the server, yet it accepted a
  // single connection. A transport that opened one per request would give 5 here.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(CurlTransportTest, DecodesGzipOnlyWhenAskedAndAnnounced) {
  const std::string playlist = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";
  struct Case {
    std::string name;
    // Becomes Request::decode_gzip. Decoding needs both this and a "Content-Encoding: gzip" from
    // the server; with either one absent the body is expected exactly as sent.
    bool decode;
    std::vector<std::pair<std::string, std::string>> headers;
    // The bytes on the wire. The cut case keeps 15 of them: the fixed gzip header takes 10, so the
    // header is read whole and the data after it ends early. That is why it expects "unexpected
    // EOF" and not the header error of the damaged case.
    std::string sent;
    // Compared only when body_error is empty; in the two failing cases it is a mere filler.
    std::string body;
    std::string body_error;  // empty: none
  } cases[] = {
      {"gzip", true, {{"Content-Encoding", "gzip"}}, Gzip(playlist), playlist, ""},
      {"gzip not asked for",
       false,
       {{"Content-Encoding", "gzip"}},
       Gzip(playlist),
       Gzip(playlist),
       ""},
      {"identity", true, {}, playlist, playlist, ""},
      {"other encoding taken as it arrives",
       true,
       {{"Content-Encoding", "br"}},
       "raw-bytes",
       "raw-bytes",
       ""},
      {"damaged gzip",
       true,
       {{"Content-Encoding", "gzip"}},
       "not gzip at all",
       "",
       "gzip: incorrect header check"},
      {"cut gzip",
       true,
       {{"Content-Encoding", "gzip"}},
       Gzip(playlist).substr(0, 15),
       "",
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        [&](const RecordedRequest&) { return MakeReply(200, "OK", c.headers, c.sent); });
    Request request = GetRequest(server.origin() + "/a.m3u8", c.decode);
    auto response = transport_.RoundTrip(request);
    // A body that cannot be decoded does not fail the call: the status and headers did arrive, so
    // the damage is reported in body_error.
    ASSERT_TRUE(response) << response.error().text;
    if (c.body_error.empty()) {
      // The streamed text is evaluated only when the check fails, that is, when body_error holds a
      // value to read.
      EXPECT_FALSE(response->body_error) << response->body_error->text;
      EXPECT_EQ(response->body, c.body);
    } else {
      ASSERT_TRUE(response->body_error);
      EXPECT_EQ(response->body_error->text, c.body_error);
    }
  }
}

TEST_F(CurlTransportTest, BodyShorterThanAnnouncedIsUnexpectedEof) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply = MakeReply(200, "OK", {{"Content-Length", "100"}}, "#EXTM3U\n");
    // Ending the connection is what makes the body short: 8 of 100 bytes are sent, and on an open
    // connection the client would wait for the other 92 until the idle limit.
    reply.close = true;
    return reply;
  });
  Request request = GetRequest(server.origin() + "/a.m3u8");
  auto response = transport_.RoundTrip(request);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  // The part that did arrive is kept beside the error.
  EXPECT_EQ(response->body, "#EXTM3U\n");
  ASSERT_TRUE(response->body_error);
  EXPECT_EQ(response->body_error->text, "unexpected EOF");
}

// Each answer follows one whole exchange with a header field on the same
// transport, as a worker's exchanges follow one another.
TEST_F(CurlTransportTest, ReadsTheStatusLineAndFieldsAsSentOrRefusesThem) {
  const std::string kMalformed = "malformed HTTP response";
  struct Case {
    std::string name;
    // The whole answer, byte for byte, status line included. The case with a NUL passes its
    // length, 52, because a std::string built from a plain literal would stop at the NUL and lose
    // the rest of the headers.
    std::string sent;
    // Holds the code, a blank and the reason, so an answer without a reason phrase gives "612 "
    // with the blank kept.
    std::string status_text;  // empty: refused
    std::string reqid;
    std::string error;  // ours, for a refusal; empty: curl's own
  } cases[] = {
      {"plain", "HTTP/1.1 404 Not Found\r\nX-Reqid: r1\r\nContent-Length: 0\r\n\r\n",
       "404 Not Found", "r1", ""},
      {"no reason phrase", "HTTP/1.1 612\r\nContent-Length: 0\r\n\r\n", "612 ", "", ""},
      // curl ends a line at LF only: a lone CR inside one stands for a blank.
      {"CR inside a value",
       "HTTP/1.1 200 OK\r\nX-Reqid: r1\rHTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", "200 OK",
       "r1 HTTP/1.1 404", ""},
      {"CR inside the reason", "HTTP/1.1 503 Slow\rDown\r\nContent-Length: 0\r\n\r\n",
       "503 Slow Down", "", ""},
      // curl takes a status line it cannot read at all for "200 OK".
      {"no version", "HTTP/N10__x\r\nContent-Length: 2\r\n\r\nok", "", "", kMalformed},
      {"version of letters", "HTTP/x.y 200 OK\r\nContent-Length: 2\r\n\r\nok", "", "", kMalformed},
      {"status curl reads otherwise", "HTTP/.2\xb1 100 Continue\r\nContent-Length: 2\r\n\r\nok", "",
       "", kMalformed},
      // Refused by curl itself.
      {"no status code", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok", "", "", ""},
      {"two-digit code", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", "", "", ""},
      {"four-digit code", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", "", "", ""},
      {"NUL inside a value",
       std::string("HTTP/1.1 200 OK\r\nX-Reqid: a\0b\r\nContent-Length: 0\r\n\r\n", 52), "", "",
       ""},
      // A folded line, obsolete since RFC 7230. On the first field curl 7.88
      // wrote to the freed last field of the exchange before.
      {"folded first field", "HTTP/1.1 200 OK\r\n X-Reqid: r1\r\nContent-Length: 2\r\n\r\nok", "",
       "", ""},
      {"folded value", "HTTP/1.1 200 OK\r\nX-Reqid: r1\r\n\tr2\r\nContent-Length: 2\r\n\r\nok", "",
       "", kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the requests of one case: the first gets an ordinary answer, and any later one gets
    // the bytes under test, so a request that curl sent again would meet the same bytes.
    int answered = 0;
    LoopbackServer server([&](const RecordedRequest&) {
      return ++answered == 1 ? MakeReply(200, "OK", {{"X-Before", "1"}}, "x") : Reply(c.sent, true);
    });
    Request before = GetRequest(server.origin() + "/before");
    // Must succeed, or the case would not run on a transport that has already stored a header
    // field.
    ASSERT_TRUE(transport_.RoundTrip(before));
    Request request = GetRequest(server.origin() + "/a.m3u8");
    auto response = transport_.RoundTrip(request);
    if (!c.status_text.empty()) {
      ASSERT_TRUE(response) << response.error().text;
      EXPECT_FALSE(response->body_error) << response->body_error->text;
      EXPECT_EQ(response->status_text, c.status_text);
      const std::string* reqid = response->headers.Get("X-Reqid");
      // An absent field counts as "", which is what the cases without an X-Reqid expect.
      EXPECT_EQ(reqid == nullptr ? "" : *reqid, c.reqid);
    } else if (!c.error.empty()) {
      ASSERT_FALSE(response) << response->status_text;
      // The exact text, with no address in front, since RoundTrip is called without Client.
      EXPECT_EQ(response.error().text, c.error);
    } else {
      // No answer, or one whose body is refused: never taken for a success.
      EXPECT_TRUE(!response || response->body_error);
    }
  }
}

TEST(CurlTransportProxy, GoesThroughTheProxyUnlessNoProxyNamesTheHost) {
  LoopbackServer proxy(
      [](const RecordedRequest&) { return MakeReply(200, "OK", {}, "via proxy"); });
  {
    // The first setting is the proxy for http addresses, the last the hosts that bypass it.
    CurlTransport transport(ProxySettings{proxy.origin(), "", ""});
    // The top-level domain "invalid" is reserved and never resolves, so an answer can come only if
    // the name is left to the proxy.
    Request request = GetRequest("http://cdn.invalid/live/a.m3u8");
    auto response = transport.RoundTrip(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "via proxy");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy is sent the full address as the target, while a server reached directly sees just
    // the path, as the second half of this test checks.
    EXPECT_EQ(requests[0].target, "http://cdn.invalid/live/a.m3u8");
    // Host names the server asked for, not the proxy that carries the request.
    EXPECT_EQ(requests[0].Header("Host"), "cdn.invalid");
  }
  {
    // The proxy named here is dead; NO_PROXY sends the request straight to
    // the server.
    LoopbackServer server(
        [](const RecordedRequest&) { return MakeReply(200, "OK", {}, "direct"); });
    // The entry has no port, yet it must match a server whose address carries one.
    CurlTransport transport(ProxySettings{"http://127.0.0.1:1", "", "127.0.0.1"});
    Request request = GetRequest(server.origin() + "/a.m3u8");
    auto response = transport.RoundTrip(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "direct");
    EXPECT_EQ(server.requests().at(0).target, "/a.m3u8");
  }
}

// These deleters let unique_ptr release OpenSSL objects through OpenSSL's own functions, since
// both types are opaque and cannot be deleted directly.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A certificate for 127.0.0.1 that signs itself.
std::pair<std::unique_ptr<X509, CertFree>, std::unique_ptr<EVP_PKEY, KeyFree>> SelfSigned() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  // The stored number is one less than the version, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from now for 3600 seconds, so that the dates give no reason of their own for a refusal.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  // Points into the certificate, which keeps ownership; it must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, and the key that signs is the one certified: that makes
  // it self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers the fields set above; changing one afterwards
  // would invalidate it.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return {std::move(cert), std::move(key)};
}

// https is verified against the system's trusted roots, always: a server whose
// certificate no trusted root signed is refused before anything is read.
TEST(CurlTransportTls, RefusesACertificateThatNoTrustedRootSigned) {
  auto [cert, key] = SelfSigned();
  httplib::SSLServer server(cert.get(), key.get());
  ASSERT_TRUE(server.is_valid());
  // A plain int is enough: the handler runs on the server's threads, and the test reads the count
  // only after join().
  int requests = 0;
  server.Get("/a.m3u8", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("#EXTM3U\n", "application/vnd.apple.mpegurl");
  });
  // Binding before the thread starts makes the port known here and lets an early connection wait
  // in the queue until the server accepts it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  CurlTransport transport{ProxySettings{}};
  Request request = GetRequest("https://127.0.0.1:" + std::to_string(port) + "/a.m3u8");
  auto response = transport.RoundTrip(request);
  // Stop and join come before the assertions, because a failed ASSERT returns from the test and
  // destroying a thread that was not joined ends the whole program.
  server.stop();
  serving.join();

  ASSERT_FALSE(response);
  // Looks for one word only, as the rest of the message is curl's wording.
  EXPECT_NE(response.error().text.find("certificate"), std::string::npos) << response.error().text;
  // Shows that the handshake was broken off before any HTTP request reached the handler.
  EXPECT_EQ(requests, 0);
}

}  // namespace
}  // namespace platform
