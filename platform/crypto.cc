#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

namespace platform {

namespace {

// SHA-1 as the default provider gives it, fetched once and never changed
// after. Handing EVP_sha1() to a digest makes OpenSSL look the algorithm up
// again on every call, which cost more than the hashing of a signature's few
// blocks.
const EVP_MD* FetchedSha1() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return fetched != nullptr ? fetched : EVP_sha1();
}

}  // namespace

std::string HmacSha1(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // One-shot HMAC: a fresh state for every signature, nothing shared but the
  // fetched algorithm.
  HMAC(FetchedSha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &length);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string Sha1(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, FetchedSha1(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int DecodeDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  // Sized once and written in place: every key's entries and signatures pass here.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* digit = out.data();
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *digit++ = kAlphabet[v >> 18 & 63];
    *digit++ = kAlphabet[v >> 12 & 63];
    *digit++ = kAlphabet[v >> 6 & 63];
    *digit++ = kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The padding is already in place.
    const unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    *digit++ = kAlphabet[v >> 18 & 63];
    *digit++ = kAlphabet[v >> 12 & 63];
    if (rest == 2) *digit = kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        d[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // a digit after padding
      d[j] = DecodeDigit(c);
      if (d[j] < 0) return std::nullopt;
    }
    const unsigned v = d[0] << 18 | d[1] << 12 | d[2] << 6 | d[3];
    bytes += static_cast<char>(v >> 16 & 0xFF);
    if (pad < 2) bytes += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return bytes;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  char* digit = out.data();
  for (unsigned char b : bytes) {
    *digit++ = kDigits[b >> 4];
    *digit++ = kDigits[b & 15];
  }
  return out;
}

bool SecureRandomBytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace platform

namespace platform {

std::string Base64Encode(std::string_view bytes) {
  // The URL-safe form differs only in its last two digits.
  std::string out = Base64UrlEncode(bytes);
  for (char& c : out) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return out;
}

}  // namespace platform
