// Downloads over https verify the server's certificate, always: a server whose
// certificate no trusted root signed is refused before anything is read.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

#include "m3u8/playlist_download.h"
#include "platform/curl_transport.h"

namespace m3u8 {
namespace {

// Lets unique_ptr release the key through OpenSSL's own free function, since plain delete would be
// wrong for it.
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
  // X.509 versions are numbered from zero, so 2 means v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // Both times are offsets in seconds from now, so the certificate is valid for an hour and expiry
  // is not what gets it refused.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject is what makes the certificate its own root.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers every field set above.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return {std::move(cert), std::move(key)};
}

TEST(DownloadTls, RefusesACertificateThatNoTrustedRootSigned) {
  auto [cert, key] = SelfSigned();
  httplib::SSLServer server(cert.get(), key.get());
  ASSERT_TRUE(server.is_valid());
  int requests = 0;
  server.Get("/a.m3u8", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("#EXTM3U\n", "application/vnd.apple.mpegurl");
  });
  // Binding before the thread starts makes the port known here and lets early connections queue.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  platform::CurlTransport transport{platform::ProxySettings{}};
  const std::string address = "https://127.0.0.1:" + std::to_string(port) + "/a.m3u8";
  auto body = DownloadPlaylist(transport, address);
  // Stopping ends the listen loop, without which join would block. Both precede the assertions, as
  // a failed ASSERT returns early and destroying a joinable thread terminates the process.
  server.stop();
  serving.join();

  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("Get " + address + ": ")) << body.error().text;
  EXPECT_NE(body.error().text.find("certificate"), std::string::npos) << body.error().text;
  // The handshake fails before any HTTP request is sent, so the handler never runs.
  EXPECT_EQ(requests, 0);
}

}  // namespace
}  // namespace m3u8
