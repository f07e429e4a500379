#pragma once

#include <string_view>

#include "platform/error.h"
#include "storage/service_connection.h"

namespace storage {

// Asks the service to copy source_bucket:source_key to
// destination_bucket:destination_key on its side: a signed POST of
// "/copy/<entry>/<entry>" to the connection's management host, without body or
// options (an existing destination is the service's to refuse). Returns the
// CallService error unchanged.
[[nodiscard]] platform::Status CopyObject(ServiceConnection& connection,
                                          std::string_view source_bucket,
                                          std::string_view source_key,
                                          std::string_view destination_bucket,
                                          std::string_view destination_key);

}  // namespace storage
