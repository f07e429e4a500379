// The keys file is outside input: any bytes, read in chunks of any size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/keys_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the reads, as a file, pipe or socket would.
  const size_t step = data[0] % 64 + 1;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t at = 0;
  batch::KeysReader reader("fuzz", [&](std::span<char> buffer) -> platform::Result<size_t> {
    const size_t n = std::min({step, buffer.size(), input.size() - at});
    std::memcpy(buffer.data(), input.data() + at, n);
    at += n;
    return n;
  });
  size_t consumed = 0;
  while (auto key = reader.Next()) {
    if (key->size() > batch::KeysReader::kMaxLine || key->find('\n') != std::string::npos) {
      std::abort();
    }
    consumed += key->size();
  }
  if (consumed > input.size()) std::abort();
  return 0;
}
