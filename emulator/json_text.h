#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

// The little JSON the emulator reads (upload policies) and writes (its
// replies). A policy is a flat object of strings and numbers, so the reader
// takes nothing else; a general reader would only widen what a forged token
// can reach.
namespace emulator::json {

struct Member {
  std::string name;  // decoded
  enum class Kind { kString, kNumber, kLiteral } kind = Kind::kString;
  // The decoded text of a string; the number or literal (true, false, null)
  // as written.
  std::string value;
};

// Reads one object whose member values are strings, numbers or literals,
// surrounded by nothing but JSON white space. Members come back in input
// order, duplicates included. Escapes \uXXXX are decoded to UTF-8 (a lone
// surrogate to U+FFFD); other bytes of a string are copied as they are.
[[nodiscard]] platform::Result<std::vector<Member>> ReadFlatObject(std::string_view text);

// `bytes` as a JSON string literal: quote, backslash and control bytes
// escaped, every byte that is not part of valid UTF-8 replaced by \ufffd.
std::string Quote(std::string_view bytes);

}  // namespace emulator::json
