#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// OpenSSL's name for a digest context, so that this header needs none of its headers.
struct evp_md_ctx_st;

namespace platform {

// SHA-256 over a stream fed piece by piece, on OpenSSL's libcrypto. The digest
// of what was fed so far can be asked at any time without ending the stream,
// and a copy goes on on its own, so a caller can keep a prefix's state.
// Allocation failures inside libcrypto throw std::bad_alloc, as the standard
// containers do.
class Sha256 {
 public:
  static constexpr size_t kSize = 32;

  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  // A moved-from hasher may only be assigned to or destroyed.
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  ~Sha256();

  void Update(std::string_view bytes);
  // The digest of every byte fed so far; the stream goes on.
  [[nodiscard]] std::array<unsigned char, kSize> Digest() const;
  // The same as 64 lower-case hexadecimal digits.
  [[nodiscard]] std::string HexDigest() const;
  // How many bytes were fed.
  uint64_t size() const { return size_; }

 private:
  evp_md_ctx_st* ctx_;
  uint64_t size_ = 0;
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace platform
