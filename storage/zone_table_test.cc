/*
 * Checks the addresses that the build settings supply, then the derived host lists on a made-up
 * Zone whose results do not depend on those settings.
 */
#include "storage/zone_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace storage {
namespace {

TEST(ZoneTable, HoldsZonesZeroAndOne) {
  EXPECT_FALSE(ZoneTable(-1));
  EXPECT_FALSE(ZoneTable(2));
  // Shared by both zones, so an address repeated within one zone or across the two fails the
  // insert.
  std::set<std::string> entries;
  for (int i = 0; i < kZoneCount; ++i) {
    SCOPED_TRACE(i);
    const auto zone = ZoneTable(i);
    ASSERT_TRUE(zone);
    for (const std::string* address :
         {&zone->io_endpoint, &zone->upload_host_a, &zone->upload_host_b, &zone->upload_ip}) {
      // HostOf and the users of these addresses get a scheme and no trailing slash, and upload_ip
      // is held to the same form.
      EXPECT_TRUE(address->starts_with("http://")) << *address;
      EXPECT_FALSE(address->ends_with("/")) << *address;
      EXPECT_TRUE(entries.insert(*address).second) << "shared: " << *address;
    }
  }
  for (const std::string& host : {ManagementHost(), ListingHost()}) {
    EXPECT_TRUE(host.starts_with("http://")) << host;
    EXPECT_FALSE(host.ends_with("/")) << host;
  }
}

// Only host A has a port, which shows that the port stays in the "-H" entry while the scheme goes;
// the fixed address keeps its scheme.
TEST(ZoneTable, ListsInBothOrders) {
  const Zone zone{"http://io.z", "http://up-a.z:8080", "http://up-b.z", "http://192.0.2.7"};
  EXPECT_EQ(zone.FixedAddressEntry(), "-H up-a.z:8080 http://192.0.2.7");
  EXPECT_EQ(zone.ConnectionUploadHosts(),
            (std::vector<std::string>{"http://up-a.z:8080", "http://up-b.z",
                                      "-H up-a.z:8080 http://192.0.2.7"}));
  EXPECT_EQ(zone.FormUploaderUploadHosts(),
            (std::vector<std::string>{"http://up-b.z", "http://up-a.z:8080",
                                      "-H up-a.z:8080 http://192.0.2.7"}));
}

}  // namespace
}  // namespace storage
