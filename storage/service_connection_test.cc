#include "storage/service_connection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/zone_table.h"

namespace storage {
namespace {

// Restores the process-wide default credentials after a test.
class ServiceConnectionTest : public ::testing::Test {
 protected:
  ~ServiceConnectionTest() override { SetDefaultCredentials(saved_.access_key, saved_.secret_key); }
  Credentials saved_ = DefaultCredentials();
};

TEST_F(ServiceConnectionTest, DefaultsFromTheTableAndProcess) {
  SetDefaultCredentials("default-ak", "default-sk");
  ServiceConnection connection(1);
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
  settings.access_key = "ak";
  settings.secret_key = "sk";
  settings.management_host = "http://rs.test";
  settings.listing_host = "http://rsf.test";
  settings.io_endpoint = "http://io.test";
  settings.upload_hosts = {"http://up.test"};
  ServiceConnection connection(0, settings);
  EXPECT_EQ(connection.credentials().access_key, "ak");
  EXPECT_EQ(connection.credentials().secret_key, "sk");
  EXPECT_EQ(connection.management_host(), "http://rs.test");
  EXPECT_EQ(connection.listing_host(), "http://rsf.test");
  EXPECT_EQ(connection.io_endpoint(), "http://io.test");
  EXPECT_EQ(connection.upload_hosts(), std::vector<std::string>{"http://up.test"});

  // A secret key without an access key is ignored: both come from the defaults.
  ServiceSettings secret_only;
  secret_only.secret_key = "sk";
  ServiceConnection defaults(0, secret_only);
  EXPECT_EQ(defaults.credentials().access_key, "default-ak");
  EXPECT_EQ(defaults.credentials().secret_key, "default-sk");

  // Explicit credentials are taken as they are, even empty or half empty.
  ServiceSettings explicit_keys;
  explicit_keys.credentials = Credentials{"", "sk"};
  explicit_keys.access_key = "ignored";
  ServiceConnection given(0, explicit_keys);
  EXPECT_EQ(given.credentials().access_key, "");
  EXPECT_EQ(given.credentials().secret_key, "sk");
}

TEST(ServiceConnectionDeathTest, ZoneOutsideTheTableStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int zone : {-1, 2}) {
    SCOPED_TRACE(zone);
    const std::string out = ::testing::TempDir() + "service_connection_stop.txt";
    EXPECT_EXIT(
        {
          if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
          ServiceConnection connection(zone);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "^$");
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "invalid config: invalid zone\n");
    std::remove(out.c_str());
  }
}

}  // namespace
}  // namespace storage
