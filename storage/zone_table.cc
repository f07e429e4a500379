/*
 * Holds the zone addresses as compile-time literals and hands them out as Zone values that own
 * their strings. The host lists are derived from the Zone's own members, not from the table, so
 * they work for a Zone built by hand too.
 */
#include "storage/zone_table.h"

#include <array>
#include <string_view>

namespace storage {
namespace {

// The values are build settings; see the cache variables of the build.
struct ZoneSettings {
  const char* io;
  const char* up_a;
  const char* up_b;
  const char* up_ip;
};

constexpr std::array<ZoneSettings, kZoneCount> kZones = {{
    {UNHOST_ZONE0_IO, UNHOST_ZONE0_UP_A, UNHOST_ZONE0_UP_B, UNHOST_ZONE0_UP_IP},
    {UNHOST_ZONE1_IO, UNHOST_ZONE1_UP_A, UNHOST_ZONE1_UP_B, UNHOST_ZONE1_UP_IP},
}};

// "http://up.example:8080" -> "up.example:8080".
std::string_view HostOf(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end != std::string_view::npos) address.remove_prefix(scheme_end + 3);
  return address.substr(0, address.find('/'));
}

}  // namespace

std::string Zone::FixedAddressEntry() const {
  return "-H " + std::string(HostOf(upload_host_a)) + " " + upload_ip;
}

std::vector<std::string> Zone::ConnectionUploadHosts() const {
  return {upload_host_a, upload_host_b, FixedAddressEntry()};
}

std::vector<std::string> Zone::FormUploaderUploadHosts() const {
  return {upload_host_b, upload_host_a, FixedAddressEntry()};
}

std::optional<Zone> ZoneTable(int zone) {
  // The array's operator[] does no range check, so this has to come before it.
  if (zone < 0 || zone >= kZoneCount) return std::nullopt;
  const ZoneSettings& z = kZones[zone];
  // Filled by position: the order must match Zone's members.
  return Zone{z.io, z.up_a, z.up_b, z.up_ip};
}

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::string& ManagementHost() {
  static const std::string host = UNHOST_MANAGEMENT_HOST;
  return host;
}

const std::string& ListingHost() {
  static const std::string host = UNHOST_LISTING_HOST;
  return host;
}

}  // namespace storage
