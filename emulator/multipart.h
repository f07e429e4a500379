#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace emulator {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;           // the "name" parameter of its Content-Disposition
  bool has_filename = false;  // whether a "filename" parameter stood there
  std::string filename;       // its value, quoted-pair escapes resolved
  std::string content_type;   // empty when the part names none
  std::string_view content;   // points into the body that was parsed
};

// Splits a multipart/form-data body (RFC 7578 over RFC 2046) framed by the
// boundary of `content_type`. It is strict on purpose, so that a client's
// framing fault shows up as a refusal: no preamble, every delimiter followed by
// CR LF (no padding), each part with a form-data Content-Disposition that has a
// name, header lines ending in CR LF, and nothing after the closing delimiter
// but one optional CR LF. The error texts name what was wrong.
[[nodiscard]] platform::Result<std::vector<FormPart>> ParseMultipartForm(
    std::string_view content_type, std::string_view body);

}  // namespace emulator
