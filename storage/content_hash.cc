/*
 * Hashes content directly when it fits one block, otherwise through the joined SHA-1s of its
 * blocks.
 */
#include "storage/content_hash.h"

#include "platform/crypto.h"

namespace storage {

std::string ContentHash(std::string_view bytes) {
  if (bytes.size() <= kContentHashBlock) {
    return platform::Base64UrlEncode("\x16" + platform::Sha1(bytes));
  }
  std::string block_hashes;
  // A SHA-1 has 20 bytes; the extra one covers a short tail, so 4 MiB + 1 reserves 40.
  block_hashes.reserve((bytes.size() / kContentHashBlock + 1) * 20);
  for (size_t at = 0; at < bytes.size(); at += kContentHashBlock) {
    block_hashes += platform::Sha1(bytes.substr(at, kContentHashBlock));
  }
  return platform::Base64UrlEncode("\x96" + platform::Sha1(block_hashes));
}

}  // namespace storage
