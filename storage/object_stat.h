#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "storage/service_connection.h"

namespace storage {

// What the service's stat tells of a stored object.
struct ObjectStat {
  uint64_t size = 0;      // "fsize", in bytes
  std::string hash;       // "hash": the ContentHash of the object's bytes
  std::string mime_type;  // "mimeType"
  uint64_t put_time = 0;  // "putTime", in units of 100 ns since the Unix epoch
  bool operator==(const ObjectStat&) const = default;
};

// Reads the body of a stat's 200 answer, a JSON object with at least "fsize"
// (an integer) and a non-empty "hash"; other members are skipped. Errors read
// "unexpected stat answer: " and what is wrong with it.
[[nodiscard]] platform::Result<ObjectStat> ParseObjectStat(std::string_view answer);

// Asks the service for the facts of bucket:key: a signed POST of
// "/stat/<entry>" to the connection's management host, sent as a copy is (form
// content type, no body). nullopt when the service holds no such object (its
// status 612). Every other failure is the CallService error unchanged, or
// ParseObjectStat's.
[[nodiscard]] platform::Result<std::optional<ObjectStat>> StatObject(ServiceConnection& connection,
                                                                     std::string_view bucket,
                                                                     std::string_view key);

}  // namespace storage
