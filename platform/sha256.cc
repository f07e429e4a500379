/*
 * Computes SHA-256 through OpenSSL's EVP interface. A Sha256 owns one digest context until it is
 * moved from; Update feeds it, the destructor frees it, and size_ counts the bytes beside it.
 * Digest finishes a duplicate made by CopyContext, which also serves the copy operations, and
 * HexDigest and Sha256Hex build on Digest.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <utility>

#include "platform/crypto.h"

namespace platform {
namespace {

EVP_MD_CTX* NewContext() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // Nothing owns the context yet, so it has to be freed before the throw or it would leak.
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

EVP_MD_CTX* CopyContext(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_MD_CTX_copy_ex(ctx, from) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

}  // namespace

Sha256::Sha256() : ctx_(NewContext()) {}

Sha256::Sha256(const Sha256& other) : ctx_(CopyContext(other.ctx_)), size_(other.size_) {}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    // Copied first, so that a failed copy leaves this hasher as it was.
    EVP_MD_CTX* ctx = CopyContext(other.ctx_);
    EVP_MD_CTX_free(ctx_);
    ctx_ = ctx;
    size_ = other.size_;
  }
  return *this;
}

Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test a self-move would free the context and then store the freed pointer back in
  // ctx_.
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// A moved-from hasher holds null here, which EVP_MD_CTX_free accepts.
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(std::string_view bytes) {
  // With a valid SHA-256 context an update cannot fail.
  EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Allocates a context on each call, so it can throw std::bad_alloc although it changes nothing.
std::array<unsigned char, Sha256::kSize> Sha256::Digest() const {
  // Finishing a copy leaves the stream itself open.
  EVP_MD_CTX* copy = CopyContext(ctx_);
  std::array<unsigned char, kSize> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest.data(), &length);
  EVP_MD_CTX_free(copy);
  return digest;
}

std::string Sha256::HexDigest() const {
  const auto digest = Digest();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.Update(bytes);
  return hasher.HexDigest();
}

}  // namespace platform
