#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace emulator {

// The members of an upload token's policy that the emulator acts on.
struct UploadPolicy {
  std::string scope;      // "bucket" or "bucket:key"; empty when missing
  uint32_t deadline = 0;  // Unix seconds
  uint32_t insert_only = 0;
};

// Reads the policy's JSON with the emulator's own reader, strictly as RFC 8259
// has it, so that a policy the tool writes wrongly is refused here as the
// service would refuse it, not read back by the tool's own reader. The text
// must be one object and blanks around it. "scope" is a string, "deadline"
// and "insertOnly" whole numbers from 0 to 4294967295; null leaves a member
// unset, the last of a repeated member counts, and other members may hold any
// value. Strings must be UTF-8; a \u escape of a lone surrogate reads as
// U+FFFD. An error's text says what is wrong.
[[nodiscard]] platform::Result<UploadPolicy> ReadUploadPolicy(std::string_view json);

}  // namespace emulator
