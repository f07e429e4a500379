// The keys file is outside input: any bytes, read in chunks of any size. The
// first byte picks the size of the reads (its low six bits) and whether the
// first line is drawn out to a long one (its high two bits, with the second
// byte for the length), so that short inputs reach the lines that cross the
// reader's 65,535-byte limit. The keys must be the file's lines by the rules
// the header states.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "batch/keys_reader.h"

namespace {

// `input` with its first line repeated out to `length` bytes.
std::string DrawOut(std::string_view input, size_t length) {
  const size_t lf = input.find('\n');
  std::string_view first = input.substr(0, lf);
  if (first.empty()) first = "k";
  std::string out;
  out.reserve(length + input.size());
  while (out.size() < length) out.append(first.substr(0, length - out.size()));
  if (lf != std::string_view::npos) out.append(input.substr(lf));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The size of the reads, as a file, pipe or socket would give them.
  const size_t step = data[0] % 64 + 1;
  std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] >> 6) {
    case 1:
    case 3:
      // Around the limit: from 64 bytes below it to 63 above.
      input = DrawOut(input, batch::KeysReader::kMaxLine - 63 + data[1] % 128);
      break;
    case 2:
      // Anywhere up to about twice the limit.
      input = DrawOut(input, size_t{data[1]} * 550);
      break;
  }

  size_t at = 0;
  batch::KeysReader reader("fuzz", [&](std::span<char> buffer) -> platform::Result<size_t> {
    const size_t n = std::min({step, buffer.size(), input.size() - at});
    std::memcpy(buffer.data(), input.data() + at, n);
    at += n;
    return n;
  });

  // The lines by the plain rules, each held against what the reader gives.
  size_t start = 0;
  uint64_t number = 0;
  while (start < input.size()) {
    const size_t lf = input.find('\n', start);
    const bool last = lf == std::string::npos;
    const std::string_view line =
        std::string_view(input).substr(start, (last ? input.size() : lf) - start);
    ++number;
    const std::optional<std::string> key = reader.Next();
    if (line.size() > batch::KeysReader::kMaxLine) {
      // Too long: the scan stops there, saying which line.
      const std::string want =
          "fuzz:" + std::to_string(number) + ": line too long (more than 65535 bytes)";
      if (key || !reader.error() || reader.error()->text != want) std::abort();
      if (reader.Next()) std::abort();
      return 0;
    }
    const bool cr = line.ends_with('\r');
    if (!key || *key != line.substr(0, line.size() - (cr ? 1 : 0))) std::abort();
    const std::string_view want_end = last ? (cr ? "\r" : "") : (cr ? "\r\n" : "\n");
    if (reader.line_end() != want_end) std::abort();
    start = last ? input.size() : lf + 1;
    if (reader.lines_done() != number || reader.offset() != start) std::abort();
  }
  if (reader.Next() || reader.error()) std::abort();
  return 0;
}
