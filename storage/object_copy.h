#pragma once

#include <string_view>

#include "platform/error.h"
#include "storage/service_connection.h"

namespace storage {

enum class CopyMode {
  // No option: an existing destination is the service's to refuse.
  kPlain,
  // "/force/true" after the entries: the destination is overwritten.
  kOverwrite,
};

// Asks the service to copy source_bucket:source_key to
// destination_bucket:destination_key on its side: a signed POST of
// "/copy/<entry>/<entry>" to the connection's management host, without body,
// followed by "/force/true" for kOverwrite. Returns the CallService error
// unchanged.
[[nodiscard]] platform::Status CopyObject(ServiceConnection& connection,
                                          std::string_view source_bucket,
                                          std::string_view source_key,
                                          std::string_view destination_bucket,
                                          std::string_view destination_key,
                                          CopyMode mode = CopyMode::kPlain);

}  // namespace storage
