/*
 * Picks a flat or a two-level SHA-1 by size, then encodes it.
 */
#include "emulator/content_hash.h"

#include "emulator/base64.h"
#include "emulator/digest.h"

namespace emulator {

std::string HashOfContent(std::string_view bytes) {
  if (bytes.size() <= kHashBlock) return EncodeBase64Url('\x16' + Sha1Of(bytes));
  std::string blocks;
  for (size_t at = 0; at < bytes.size(); at += kHashBlock) {
    // substr stops at the end: kHashBlock + 1 bytes give a full block and one byte.
    blocks += Sha1Of(bytes.substr(at, kHashBlock));
  }
  return EncodeBase64Url('\x96' + Sha1Of(blocks));
}

}  // namespace emulator
