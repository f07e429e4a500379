/*
 * Checks content hashes against fixed values on both sides of the one-block limit.
 */
#include "storage/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first letter tells which branch ran: prefix 0x16 encodes to a leading "F", 0x96 to a leading
// "l".
TEST(ContentHash, KnownValues) {
  constexpr size_t kBlock = storage::kContentHashBlock;
  const struct {
    const char* name;
    std::string bytes;
    const char* hash;
  } cases[] = {
      {"empty", "", "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"},
      {"a short text", "#EXTM3U\n/seg/1.ts\n", "FoYHjeNHlaFwXeUdwtoL2fn9PMI7"},
      {"4 MiB exactly: still one block", std::string(kBlock, 'a'), "FuwQ-vpd56Izwiom1JHzCIdrQa4_"},
      {"4 MiB + 1: two blocks, the last of one byte", std::string(kBlock + 1, 'a'),
       "lieGn00gWdbfwEIHaUpzu4drHeun"},
      {"8 MiB: two whole blocks", std::string(2 * kBlock, 'a'), "lne6DpQaoBdMk9ZF2gyHXgiAM51E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage::ContentHash(c.bytes), c.hash) << c.name;
  }
}

}  // namespace
