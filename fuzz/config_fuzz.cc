// clang-format off
// Build and run from the repository root: clang++-16 -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. fuzz/config_fuzz.cc platform/json_reader.cc platform/json_scanner.cc platform/utf8.cc run/config.cc platform/file.cc -o config_fuzz && ./config_fuzz -max_total_time=60
// clang-format on
//
// Clang 14 cannot build libstdc++'s std::expected (it lacks conditionally
// trivial destructors), hence clang 16 (Debian: clang-16, libclang-rt-16-dev);
// the __cpp_concepts override makes libstdc++ offer <expected> to it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command/config.h"
#include "platform/json_reader.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  command::Config config;
  const auto fields = command::ConfigFields(config);
  auto decoded = platform::json::DecodeFirstValue(input, "Config", fields);
  if (decoded) {
    for (const std::string* s :
         {&config.Domain, &config.AccessKey, &config.SecretKey, &config.Bucket, &config.BucketBak,
          &config.KeysFileLoc, &config.ManagementHost, &config.UploadHost}) {
      // Decoded strings are mended, so they are always valid UTF-8.
      if (!platform::IsValidUtf8(*s)) __builtin_trap();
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
