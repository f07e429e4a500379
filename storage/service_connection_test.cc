#include "storage/service_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/curl_transport.h"
#include "storage/call_service.h"
#include "storage/zone_table.h"
#include "testing/fatal_stop_output.h"
#include "testing/loopback_server.h"

namespace storage {
namespace {

using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;

// printf '/copy/x\n' | openssl dgst -sha1 -hmac sk -binary | basenc --base64url
constexpr char kCopyXSignature[] = "phcTbp4kkVRpsnoWi9cv5XwL0_Q=";

// Restores the process-wide default credentials after a test.
class ServiceConnectionTest : public ::testing::Test {
 protected:
  ~ServiceConnectionTest() override { SetDefaultCredentials(saved_.access_key, saved_.secret_key); }
  Credentials saved_ = DefaultCredentials();
  platform::CurlTransport transport_{platform::ProxySettings{}};
};

TEST_F(ServiceConnectionTest, DefaultsFromTheTableAndProcess) {
  SetDefaultCredentials("default-ak", "default-sk");
  ServiceConnection connection(1, transport_);
  const auto zone = ZoneTable(1);
  ASSERT_TRUE(zone);
  EXPECT_EQ(connection.credentials().access_key, "default-ak");
  EXPECT_EQ(connection.credentials().secret_key, "default-sk");
  EXPECT_EQ(connection.management_host(), ManagementHost());
  EXPECT_EQ(connection.listing_host(), ListingHost());
  EXPECT_EQ(connection.io_endpoint(), zone->io_endpoint);
  EXPECT_EQ(connection.upload_hosts(), zone->ConnectionUploadHosts());

  // Built connections keep their keys.
  SetDefaultCredentials("later", "later");
  EXPECT_EQ(connection.credentials().access_key, "default-ak");
  ServiceConnection moved = std::move(connection);
  EXPECT_EQ(moved.credentials().secret_key, "default-sk");
}

TEST_F(ServiceConnectionTest, ExplicitSettingsWin) {
  SetDefaultCredentials("default-ak", "default-sk");
  ServiceSettings settings;
  LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  settings.access_key = "ak";
  settings.secret_key = "sk";
  settings.management_host = server.origin();
  settings.listing_host = "http://rsf.test";
  settings.io_endpoint = "http://io.test";
  settings.upload_hosts = {"http://up.test"};
  ServiceConnection connection(0, transport_, settings);
  // The given keys sign what goes to the given management host.
  ASSERT_TRUE(CallService(connection.client(), "POST", connection.management_host() + "/copy/x",
                          "application/x-www-form-urlencoded", nullptr, 0));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/copy/x");
  EXPECT_EQ(requests[0].Header("Authorization"), "QBox ak:" + std::string(kCopyXSignature));
  // Carried only, never contacted: what the connection holds is all there is.
  EXPECT_EQ(connection.listing_host(), "http://rsf.test");
  EXPECT_EQ(connection.io_endpoint(), "http://io.test");
  EXPECT_EQ(connection.upload_hosts(), std::vector<std::string>{"http://up.test"});

  // A secret key without an access key is ignored: both come from the defaults.
  ServiceSettings secret_only;
  secret_only.secret_key = "sk";
  ServiceConnection defaults(0, transport_, secret_only);
  EXPECT_EQ(defaults.credentials().access_key, "default-ak");
  EXPECT_EQ(defaults.credentials().secret_key, "default-sk");

  // Explicit credentials are taken as they are, even empty or half empty.
  ServiceSettings explicit_keys;
  explicit_keys.credentials = Credentials{"", "sk"};
  explicit_keys.access_key = "ignored";
  ServiceConnection given(0, transport_, explicit_keys);
  EXPECT_EQ(given.credentials().access_key, "");
  EXPECT_EQ(given.credentials().secret_key, "sk");
}

TEST(ServiceConnectionDeathTest, ZoneOutsideTheTableStops) {
  platform::CurlTransport transport{platform::ProxySettings{}};
  for (int zone : {-1, 2}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(testing_support::FatalStopOutput(
                  [&transport, zone] { ServiceConnection connection(zone, transport); }),
              "invalid config: invalid zone\n");
  }
}

}  // namespace
}  // namespace storage
