#pragma once

#include <optional>
#include <string>
#include <vector>

namespace storage {

// One zone of the service. Addresses are plain HTTP, scheme and host only,
// without a trailing "/".
struct Zone {
  std::string io_endpoint;  // carried, never contacted
  std::string upload_host_a;
  std::string upload_host_b;
  std::string upload_ip;  // the upload service by a fixed IPv4 address

  // "-H <host of upload host A> <upload_ip>": the fixed address, sent with
  // upload host A's name in "Host".
  std::string FixedAddressEntry() const;
  // A, B, fixed address.
  std::vector<std::string> ConnectionUploadHosts() const;
  // B, A, fixed address: uploads go to host B first.
  std::vector<std::string> FormUploaderUploadHosts() const;
};

inline constexpr int kZoneCount = 2;

// The built-in zone table (zones 0 and 1, from the build settings); nothing
// for any other index.
std::optional<Zone> ZoneTable(int zone);

// The fixed resource-management and listing endpoints.
const std::string& ManagementHost();
const std::string& ListingHost();

}  // namespace storage
