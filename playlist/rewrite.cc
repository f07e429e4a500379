#include "playlist/rewrite.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "playlist/byte_block.h"

namespace playlist {
namespace {

constexpr char kScheme[] = "http://";
constexpr size_t kSchemeSize = sizeof(kScheme) - 1;

using blocks::Block;
using blocks::kBlock;
using blocks::Load;
using blocks::Mask;
using blocks::Store;

inline bool StartsWithScheme(const char* p, const char* end) {
  return static_cast<size_t>(end - p) >= kSchemeSize && std::memcmp(p, kScheme, kSchemeSize) == 0;
}

// The first line start that begins with the scheme, or nullptr. A plain search
// for LFs: it only runs up to the first match, or through a body that needs no
// upload.
const char* FindFirstMatch(const char* p, const char* end) {
  if (StartsWithScheme(p, end)) return p;
  for (;;) {
    const void* lf = std::memchr(p, '\n', end - p);
    if (lf == nullptr) return nullptr;
    p = static_cast<const char*>(lf) + 1;
    if (StartsWithScheme(p, end)) return p;
  }
}

// The end of the match that starts at `match`: the first "/" or LF after the
// scheme, or `end`.
const char* MatchEnd(const char* match, const char* end) {
  const char* p = match + kSchemeSize;
  for (; static_cast<size_t>(end - p) >= kBlock; p += kBlock) {
    const Block b = Load(p);
    const uint32_t stop = Mask(b, '/') | Mask(b, '\n');
    if (stop != 0) return p + std::countr_zero(stop);
  }
  while (p != end && *p != '/' && *p != '\n') ++p;
  return p;
}

// What a rewrite wrote: its size, and the lines it changed.
struct Stripped {
  size_t size;
  size_t lines;
};

// Writes the body from `begin` to `end`, with every match from `first` on
// removed, to `dest`, and says how much it wrote and how many lines it changed. Each block is
// searched for a matching line start, then stored whole at `write`; a match found in it only moves
// `write` back over the bytes that the match removes. Since write <= read, a block stored at
// `write` stays inside the output.
//
// In place, `dest` is `begin`, and nothing may be stored over a byte still to
// be read: a block without a match reaches no further than the block just
// read, but in one with a match only the bytes before the match are moved,
// since a whole block could cover the host and what follows it.
template <bool kInPlace>
Stripped Strip(const char* const begin, const char* const end, const char* const first,
               char* const dest) {
  if constexpr (!kInPlace) std::memcpy(dest, begin, first - begin);
  // The bytes of [begin, read) have been written as [dest, write).
  char* write = dest + (first - begin);
  const char* read = MatchEnd(first, end);
  size_t lines = 1;
  while (static_cast<size_t>(end - read) >= kBlock) {
    const Block b = Load(read);
    uint32_t lfs = Mask(b, '\n');
    const char* match = nullptr;
    for (; lfs != 0; lfs &= lfs - 1) {
      const char* line = read + std::countr_zero(lfs) + 1;
      if (StartsWithScheme(line, end)) {
        match = line;
        break;
      }
    }
    if (match == nullptr) {
      Store(write, b);
      read += kBlock;
      write += kBlock;
    } else {
      if constexpr (kInPlace) {
        std::memmove(write, read, match - read);
      } else {
        Store(write, b);
      }
      write += match - read;
      read = MatchEnd(match, end);
      ++lines;
    }
  }
  while (read != end) {
    const char c = *read++;
    *write++ = c;
    if (c == '\n' && StartsWithScheme(read, end)) {
      read = MatchEnd(read, end);
      ++lines;
    }
  }
  return {static_cast<size_t>(write - dest), lines};
}

}  // namespace

std::optional<std::string> StripHosts(std::string_view body) {
  // Shorter than the scheme: nothing can match (and no null body reaches memchr).
  if (body.size() < kSchemeSize) return std::nullopt;
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  const char* const first = FindFirstMatch(begin, end);
  if (first == nullptr) return std::nullopt;

  // Removing bytes only shrinks the body, so its size bounds the output and one
  // allocation serves.
  std::string out;
  out.resize_and_overwrite(
      body.size(), [&](char* dest, size_t) { return Strip<false>(begin, end, first, dest).size; });
  return out;
}

size_t StripHostsInPlace(std::string& body) {
  if (body.size() < kSchemeSize) return 0;
  char* const begin = body.data();
  const char* const end = begin + body.size();
  const char* const first = FindFirstMatch(begin, end);
  if (first == nullptr) return 0;
  const Stripped stripped = Strip<true>(begin, end, first, begin);
  body.resize(stripped.size);
  return stripped.lines;
}

std::vector<ChangedLine> ChangedLines(std::string_view body) {
  size_t count = 0;
  return ChangedLines(body, SIZE_MAX, count);
}

std::vector<ChangedLine> ChangedLines(std::string_view body, size_t limit, size_t& count) {
  std::vector<ChangedLine> lines;
  count = 0;
  const char* const end = body.data() + body.size();
  for (const char* p = body.data(); p != nullptr && p != end;) {
    p = FindFirstMatch(p, end);
    if (p == nullptr) break;
    const char* const host_end = MatchEnd(p, end);
    const void* lf = std::memchr(host_end, '\n', end - host_end);
    const char* const line_end = lf == nullptr ? end : static_cast<const char*>(lf);
    ++count;
    if (lines.size() < limit) {
      lines.push_back(
          {std::string_view(p, line_end - p), std::string_view(host_end, line_end - host_end)});
    }
    p = line_end;
  }
  return lines;
}

}  // namespace playlist
