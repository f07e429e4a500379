/*
 * Checks Sha256 against known digests and against itself. The vectors run through Sha256Hex in one
 * go and through Update in pieces, and both must give the same digits. The other tests compare a
 * hasher with Sha256Hex of the bytes it should have seen, after a digest taken midway, a copy, an
 * assignment and a move.
 */
#include "platform/sha256.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

struct Vector {
  const char* name;
  std::string input;
  const char* hex;
};

// The FIPS 180-2 examples and the boundaries of the 64-byte block with its
// 9 bytes of padding.
std::vector<Vector> Vectors() {
  // The 56-byte input needs a second block, since 56 + 9 = 65 exceeds 64. The last input is given
  // its length, 3, because a constructor that reads up to the NUL would yield an empty string.
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"NUL and high bytes", std::string("\0\xff\n", 3),
       "712450d3c4a79eea9509e75dc1dacdeff58034df538536cfae2da882bd8a0c50"},
  };
}

TEST(Sha256Test, KnownVectorsFedInPieces) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Sha256Hex(v.input), v.hex);
    // Pieces that cut across the 64-byte blocks at many offsets.
    for (size_t step : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}}) {
      // Leaves out the million-byte input for one-byte pieces, which would take a million Update
      // calls.
      if (step == 1 && v.input.size() > 10000) continue;
      SCOPED_TRACE("pieces of " + std::to_string(step));
      Sha256 hasher;
      for (size_t at = 0; at < v.input.size(); at += step) {
        // substr shortens the last piece to what is left; the empty input makes no Update call at
        // all.
        hasher.Update(std::string_view(v.input).substr(at, step));
      }
      EXPECT_EQ(hasher.HexDigest(), v.hex);
      EXPECT_EQ(hasher.size(), v.input.size());
    }
  }
}

TEST(Sha256Test, DigestMidStreamDoesNotEndIt) {
  Sha256 hasher;
  hasher.Update("ab");
  EXPECT_EQ(hasher.HexDigest(), Sha256Hex("ab"));
  EXPECT_EQ(hasher.HexDigest(), Sha256Hex("ab"));  // asking twice changes nothing
  hasher.Update("c");
  EXPECT_EQ(hasher.HexDigest(), Sha256Hex("abc"));
  const auto raw = hasher.Digest();
  // The first and last byte of the "abc" digest listed in Vectors().
  EXPECT_EQ(raw[0], 0xba);
  EXPECT_EQ(raw[31], 0xad);
}

TEST(Sha256Test, CopiesGoOnOnTheirOwn) {
  Sha256 prefix;
  prefix.Update("abc");
  Sha256 copy = prefix;
  copy.Update("def");
  EXPECT_EQ(prefix.HexDigest(), Sha256Hex("abc"));
  EXPECT_EQ(copy.HexDigest(), Sha256Hex("abcdef"));
  EXPECT_EQ(copy.size(), 6u);

  Sha256 assigned;
  assigned.Update("zzz");
  // The assigned state replaces the "zzz" already fed, so only "abc" and the later "x" count.
  assigned = prefix;
  assigned.Update("x");
  EXPECT_EQ(assigned.HexDigest(), Sha256Hex("abcx"));
  EXPECT_EQ(prefix.HexDigest(), Sha256Hex("abc"));

  Sha256 moved = std::move(copy);
  moved.Update("g");
  EXPECT_EQ(moved.HexDigest(), Sha256Hex("abcdefg"));
  copy = std::move(moved);  // a moved-from hasher takes a new state
  EXPECT_EQ(copy.HexDigest(), Sha256Hex("abcdefg"));
}

}  // namespace
}  // namespace platform
