#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/json_scanner.h"

// A reader for the JSON records that this tool takes in (its configuration file,
// the service's answers and error replies). General JSON libraries differ from one another in
// their messages and in how they mend bad text; the users of this tool see these
// messages, so the rules are kept here in one place.
namespace platform::json {

// Takes the text of each element of an array member in turn, already known to
// be well formed (to be decoded with DecodeFirstValue when it is a record). An
// error stops the decoding; it comes back as a kMismatch with its text. A
// member given twice hands over the elements of both arrays.
using ElementReader = std::function<Status(std::string_view element)>;

// One field of a record to be filled by DecodeFirstValue. Names are ASCII,
// but for those taken from the input.
struct Field {
  std::string_view json_name;  // e.g. "domain"
  // A string, an integer, a bool field, or an array handed element by element
  // to a reader (so that a long array is never held as one value).
  std::variant<std::string*, int32_t*, uint32_t*, uint64_t*, bool*, const ElementReader*> target;
  // When given, set to true once a member stored a value in the field (null
  // stores none), so that a missing member can be told from a zero one.
  bool* seen = nullptr;
  // For a string that names something outside (a key, a marker), where a
  // mended name would be another name: ill-formed UTF-8 is kept byte for
  // byte and an unpaired surrogate escape becomes its three-byte form (itself
  // ill-formed), instead of U+FFFD, so that the caller can tell and refuse it.
  bool keep_bytes = false;
  // For a name taken from the input itself (a member the caller learnt of by
  // `unknown`): messages show it quoted, so that its bytes cannot break the
  // line or reach a terminal.
  bool name_from_input = false;
};

enum class Decoded {
  kObject,  // the value was an object; its members were stored in the fields
  kNull,    // the value was the literal null; no field was touched
};

// Reads the first JSON value of `input`; the bytes after it are never examined.
// The whole value is checked for well-formedness before any field is filled, so
// a syntax error anywhere in it wins over a type mismatch. Then each member of
// the object, in input order, goes to the field whose name equals its (decoded)
// name byte for byte, else to the first field whose name equals it under simple
// case folding; the last member for a field wins, null leaves the field as it
// was, and members that name no field are skipped. Invalid UTF-8 and unpaired
// surrogate escapes in strings become U+FFFD, unless the field keeps bytes.
//
// Errors, by their Failure: kEmpty "EOF" (nothing but blanks, tabs, CRs and
// LFs), kCut "unexpected EOF", kSyntax "invalid character 'c' " + where, or
// kMismatch for the first type mismatch: "json: cannot unmarshal number into " +
// record + " field domain of type string", or "... into value of type " + record
// for a top-level value that is neither an object nor null. On an error the
// fields may have been partly filled. When `unknown` is given, it receives
// the (decoded) names of the members that named no field, once each, in
// input order.
[[nodiscard]] DecodeResult<Decoded> DecodeFirstValue(std::string_view input,
                                                     std::string_view record,
                                                     std::span<const Field> fields,
                                                     std::vector<std::string>* unknown = nullptr);

}  // namespace platform::json
