/*
 * Compares encoded entries with fixed values, including empty and non-ASCII parts.
 */
#include "storage/encoded_entry.h"

#include <gtest/gtest.h>

namespace storage {
namespace {

// The "bak" entry holds "_" where standard Base64 has "/"; an empty bucket and key still encode
// the colon.
TEST(EncodedEntry, OneSegmentWhateverTheKey) {
  static const struct {
    const char* bucket;
    const char* key;
    const char* entry;  // printf '<bucket>:<key>' | basenc --base64url
  } kCases[] = {
      {"bucket", "a/b c", "YnVja2V0OmEvYiBj"},
      {"bucket", "", "YnVja2V0Og=="},
      {"b", "k12", "YjprMTI="},
      {"bak", "x?y=\xc3\xa9 #", "YmFrOng_eT3DqSAj"},
      {"", "", "Og=="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(EncodedEntry(c.bucket, c.key), c.entry);
  }
}

}  // namespace
}  // namespace storage
