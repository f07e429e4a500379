/*
 * Joins bucket and key in one buffer, then encodes it whole.
 */
#include "storage/encoded_entry.h"

#include "platform/crypto.h"

namespace storage {

std::string EncodedEntry(std::string_view bucket, std::string_view key) {
  std::string entry(bucket);
  entry += ':';
  entry += key;
  return platform::Base64UrlEncode(entry);
}

}  // namespace storage
