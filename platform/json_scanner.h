#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/error.h"

namespace platform::json {

// Why a JSON value could not be read, for a caller that decides on it: a reader
// that takes its input in pieces reads on after kEmpty or kCut, and gives up on
// the others. The text of the error is for people.
enum class Failure {
  kEmpty,     // nothing but blanks, tabs, CRs and LFs ("EOF")
  kCut,       // the input ended inside the value ("unexpected EOF")
  kSyntax,    // "invalid character ..."
  kMismatch,  // well formed, but a value of the wrong kind ("json: cannot unmarshal ...")
};

struct DecodeError : Error {
  Failure failure = Failure::kSyntax;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsHex(uint8_t c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the first JSON value of `input` (leading blanks included) once
// it is known to be well formed; the bytes after it are never examined. A byte
// at a time, with a stack of its own instead of recursion, so that no input can
// exhaust the call stack.
[[nodiscard]] DecodeResult<size_t> ScanFirstValue(std::string_view input);

}  // namespace platform::json
