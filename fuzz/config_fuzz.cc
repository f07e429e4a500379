// clang-format off
// Build and run from the repository root: clang++-16 -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. fuzz/config_fuzz.cc platform/json_reader.cc m3u8/config.cc platform/file.cc -o config_fuzz && ./config_fuzz -max_total_time=60
// clang-format on
//
// Clang 14 cannot build libstdc++'s std::expected (it lacks conditionally
// trivial destructors), hence clang 16 (Debian: clang-16, libclang-rt-16-dev);
// the __cpp_concepts override makes libstdc++ offer <expected> to it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "m3u8/config.h"
#include "platform/json_reader.h"

namespace {

// Decoded strings are mended, so they are always valid UTF-8.
bool IsValidUtf8(std::string_view s) {
  auto at = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; };
  auto in = [](uint8_t c, int lo, int hi) { return c >= lo && c <= hi; };
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = at(i);
    if (c < 0x80) {
      i += 1;
    } else if (in(c, 0xc2, 0xdf) && in(at(i + 1), 0x80, 0xbf)) {
      i += 2;
    } else if (in(c, 0xe0, 0xef) &&
               in(at(i + 1), c == 0xe0 ? 0xa0 : 0x80, c == 0xed ? 0x9f : 0xbf) &&
               in(at(i + 2), 0x80, 0xbf)) {
      i += 3;
    } else if (in(c, 0xf0, 0xf4) &&
               in(at(i + 1), c == 0xf0 ? 0x90 : 0x80, c == 0xf4 ? 0x8f : 0xbf) &&
               in(at(i + 2), 0x80, 0xbf) && in(at(i + 3), 0x80, 0xbf)) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  m3u8::Config config;
  const auto fields = m3u8::ConfigFields(config);
  auto decoded = platform::json::DecodeFirstValue(input, "Config", fields);
  if (decoded) {
    for (const std::string* s :
         {&config.Domain, &config.AccessKey, &config.SecretKey, &config.Bucket, &config.BucketBak,
          &config.KeysFileLoc, &config.ManagementHost, &config.UploadHost}) {
      if (!IsValidUtf8(*s)) __builtin_trap();
    }
  } else {
    // Messages are one line of printable text, whatever the input.
    for (char c : decoded.error().text) {
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
  }

  // The integer field of the service's error replies.
  std::string error, key;
  int32_t error_number = 0;
  const std::array<platform::json::Field, 3> reply = {{
      {"error", &error},
      {"key", &key},
      {"errno", &error_number},
  }};
  (void)platform::json::DecodeFirstValue(input, "ServiceError", reply);
  return 0;
}
