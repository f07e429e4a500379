#include "emulator/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace emulator {

std::string Sha1Of(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
    return {};  // an empty digest matches no signature or hash
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string HmacSha1Of(std::string_view key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  size_t length = 0;
  // OpenSSL 3's one-shot MAC: a fresh state for every check, nothing shared
  // between the listeners' threads.
  // An empty key must still be a key: a null pointer would ask for none.
  const char* key_bytes = key.empty() ? "" : key.data();
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key_bytes, key.size(),
                reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(),
                mac.size(), &length) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace emulator
