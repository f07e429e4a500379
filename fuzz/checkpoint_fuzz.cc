// A checkpoint is a file that anyone can damage, truncate or write by hand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto checkpoint = batch::ParseCheckpoint(input, "fuzz.checkpoint");
  if (!checkpoint) {
    // Messages are one line of printable text, whatever the input.
    for (char c : checkpoint.error().text) {
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) std::abort();
    }
    return 0;
  }
  // What was accepted is written back as a file that reads as the same.
  auto again = batch::ParseCheckpoint(batch::FormatCheckpoint(*checkpoint), "fuzz.checkpoint");
  if (!again || !(*again == *checkpoint)) std::abort();
  return 0;
}
