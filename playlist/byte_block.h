#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The rewrites scan a body 16 bytes at a time: one load, one store and a bit
// mask of the bytes of interest per block. SSE2 is part of every x86-64; on
// other machines the portable loop gives the same masks.
namespace playlist::blocks {

constexpr size_t kBlock = 16;

#if defined(__SSE2__)
using Block = __m128i;
inline Block Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(char* p, Block b) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b); }
inline uint32_t Mask(Block b, char c) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c))));
}
#else
struct Block {
  char bytes[kBlock];
};
inline Block Load(const char* p) {
  Block b;
  std::memcpy(b.bytes, p, kBlock);
  return b;
}
inline void Store(char* p, const Block& b) { std::memcpy(p, b.bytes, kBlock); }
inline uint32_t Mask(const Block& b, char c) {
  uint32_t mask = 0;
  for (size_t i = 0; i < kBlock; ++i) mask |= static_cast<uint32_t>(b.bytes[i] == c) << i;
  return mask;
}
#endif

// Eight bytes at `p`, for comparing eight at a time.
inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace playlist::blocks
