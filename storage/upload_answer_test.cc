/*
 * Compares the whole StoredObject for each answer, so a case expecting {} also shows that a key
 * already read gets dropped.
 */
#include "storage/upload_answer.h"

#include <gtest/gtest.h>

namespace storage {
namespace {

// A missing "hash" keeps the key "k", but a "hash" of 5 or an object without its closing brace
// empties both.
TEST(ReadUploadAnswer, TakesKeyAndHashAndNeverFails) {
  static const struct {
    const char* answer;
    StoredObject stored;
  } kCases[] = {
      {R"({"hash":"FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH","key":"live/a.m3u8"})",
       {"live/a.m3u8", "FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH"}},
      {R"({"key":"a\nb","hash":"h","fsize":3,"x:extra":"v"})", {"a\nb", "h"}},
      {R"({"key":"k"})", {"k", ""}},
      // The upload went through whatever the body says.
      {"", {}},
      {"OK", {}},
      {"null", {}},
      {R"({"key":"k","hash":5})", {}},
      {R"({"key":"k","hash":"h")", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ReadUploadAnswer(c.answer), c.stored);
  }
}

}  // namespace
}  // namespace storage
