/*
 * Turns a copy into a single management call whose URL carries all its parameters. Both bucket and
 * key pairs are encoded first, so a "/" inside a key cannot be mistaken for a path separator.
 */
#include "storage/object_copy.h"

#include <string>

#include "storage/call_service.h"
#include "storage/encoded_entry.h"

namespace storage {

platform::Status CopyObject(ServiceConnection& connection, std::string_view source_bucket,
                            std::string_view source_key, std::string_view destination_bucket,
                            std::string_view destination_key, CopyMode mode) {
  std::string url = connection.management_host() + "/copy/" +
                    EncodedEntry(source_bucket, source_key) + "/" +
                    EncodedEntry(destination_bucket, destination_key);
  if (mode == CopyMode::kOverwrite) url += "/force/true";
  // The null body and length 0 send the POST without content.
  return CallService(connection.client(), "POST", url, "application/x-www-form-urlencoded", nullptr,
                     0);
}

}  // namespace storage
