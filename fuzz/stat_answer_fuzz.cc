// The service's answers to a stat and to an upload are outside input: any
// bytes a peer (or whatever stands in its place) sends with a 200.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "storage/object_stat.h"
#include "storage/upload_answer.h"

namespace {

// Messages are one line of printable text, whatever the input.
void CheckOneLine(const std::string& text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto stat = storage::ParseObjectStat(input)) {
    // A stat always carries the hash it is compared by; decoded strings are mended.
    if (stat->hash.empty() || !platform::IsValidUtf8(stat->hash) ||
        !platform::IsValidUtf8(stat->mime_type)) {
      std::abort();
    }
  } else {
    CheckOneLine(stat.error().text);
  }
  const storage::StoredObject stored = storage::ReadUploadAnswer(input);
  if (!platform::IsValidUtf8(stored.key) || !platform::IsValidUtf8(stored.hash)) std::abort();
  return 0;
}
