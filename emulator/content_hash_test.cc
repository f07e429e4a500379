#include "emulator/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace emulator {
namespace {

// Expected values from the shell, not from any code of ours: up to one block,
//   { printf '\x16'; openssl sha1 -binary < FILE; } | base64 -w0 | tr '+/' '-_'
// and above, with the blocks cut by head -c 4194304 and tail -c,
//   { printf '\x96'; { openssl sha1 -binary < B1; openssl sha1 -binary < B2; } |
//     openssl sha1 -binary; } | base64 -w0 | tr '+/' '-_'
TEST(EmulatorContentHash, KnownValues) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* hash;
  };
  const Case cases[] = {
      {"empty", "", "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"},
      {"small", "hello", "Fqr0xh3cxeii2r7eDztILNmuqUNN"},
      {"a playlist line", "#EXTM3U\n", "FvMzl0PPPojgH1n2lvmH3fVDHTyH"},
      {"exactly one block", std::string(kHashBlock, 'a'), "FuwQ-vpd56Izwiom1JHzCIdrQa4_"},
      {"one byte over a block", std::string(kHashBlock + 1, 'a'), "lieGn00gWdbfwEIHaUpzu4drHeun"},
      {"two whole blocks", std::string(2 * kHashBlock, 'a'), "lne6DpQaoBdMk9ZF2gyHXgiAM51E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HashOfContent(c.bytes), c.hash);
  }
}

}  // namespace
}  // namespace emulator
