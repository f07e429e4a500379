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

class ServiceConnectionTest : public ::testing::Test {
 protected:
  platform::CurlTransport transport_{platform::ProxySettings{}};
};

TEST_F(ServiceConnectionTest, DefaultsFromTheTable) {
  ServiceSettings settings;
  settings.access_key = "ak";
  settings.secret_key = "sk";
  ServiceConnection connection(1, transport_, settings);
  const auto zone = ZoneTable(1);
  ASSERT_TRUE(zone);
  EXPECT_EQ(connection.management_host(), ManagementHost());
  EXPECT_EQ(connection.listing_host(), ListingHost());
  EXPECT_EQ(connection.io_endpoint(), zone->io_endpoint);
  EXPECT_EQ(connection.upload_hosts(), zone->ConnectionUploadHosts());

  // A moved connection keeps its keys.
  ServiceConnection moved = std::move(connection);
  EXPECT_EQ(moved.credentials().access_key, "ak");
  EXPECT_EQ(moved.credentials().secret_key, "sk");

  // Given no keys at all, it signs with empty ones.
  ServiceConnection keyless(1, transport_);
  EXPECT_EQ(keyless.credentials().access_key, "");
  EXPECT_EQ(keyless.credentials().secret_key, "");
}

TEST_F(ServiceConnectionTest, ExplicitSettingsWin) {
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

  // A secret key without an access key is ignored.
  ServiceSettings secret_only;
  secret_only.secret_key = "sk";
  ServiceConnection ignored(0, transport_, secret_only);
  EXPECT_EQ(ignored.credentials().access_key, "");
  EXPECT_EQ(ignored.credentials().secret_key, "");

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
