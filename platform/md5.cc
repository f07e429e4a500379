/*
 * Hashes with one OpenSSL call and returns the raw bytes, not hex; a failed call gives an empty
 * string.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

namespace platform {

std::string Md5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace platform
