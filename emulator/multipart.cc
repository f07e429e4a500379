/*
 * Splits a multipart/form-data body into its parts and stops with an error at the first break in
 * the framing. The boundary comes from the Content-Type value and is checked before the body is
 * looked at. From there a single position moves forward: past a delimiter, through the part's
 * header lines to the blank one, then over the content to the next delimiter, until the closing
 * one. The part header reader advances that same position by reference, and one parameter parser
 * serves both Content-Type and Content-Disposition.
 */
#include "emulator/multipart.h"

#include <utility>

namespace emulator {

namespace {

using platform::Fail;
using platform::Result;

// Changes ASCII letters alone, whatever the locale; "A" (65) becomes "a" (97), and bytes from 0x80
// up stay as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// RFC 7230 tchar: the bytes a header token is made of.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 2046 bchars: what a boundary may hold (a blank, but not at its end).
bool IsBoundaryChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

struct HeaderValue {
  std::string type;                                         // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case
};

// Reads `type *( ";" name "=" value )` where a value is a quoted string (with
// backslash pairs) or a run of bytes up to the next ";" or blank.
Result<HeaderValue> ParseHeaderValue(std::string_view text, std::string_view header) {
  HeaderValue out;
  const auto bad = [&](std::string_view what) {
    return Fail("multipart: " + std::string(what) + " in " + std::string(header));
  };
  size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skip_blanks();
  const size_t type_start = pos;
  while (pos < text.size() && text[pos] != ';' && !IsBlank(text[pos])) ++pos;
  out.type = LowerCase(text.substr(type_start, pos - type_start));
  if (out.type.empty()) return bad("no value");
  skip_blanks();
  while (pos < text.size()) {
    // After the type or a parameter, and any blanks, the text must end or go on with ";".
    // `form-data x` fails here.
    if (text[pos] != ';') return bad("unexpected byte");
    ++pos;
    skip_blanks();
    const size_t name_start = pos;
    while (pos < text.size() && IsTokenChar(text[pos])) ++pos;
    std::string name = LowerCase(text.substr(name_start, pos - name_start));
    // No blank may stand before the "=", and a ";" with nothing after it is refused too, as the
    // name is then empty.
    if (name.empty() || pos >= text.size() || text[pos] != '=') return bad("bad parameter");
    ++pos;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash as the last byte has nothing to escape; leaving the loop with `closed`
          // unset reports the string as unterminated.
          if (pos >= text.size()) break;
          value += text[pos++];
        } else {
          value += c;
        }
      }
      if (!closed) return bad("unterminated quoted string");
    } else {
      const size_t value_start = pos;
      // A quote ends an unquoted value, so `a=b"c"` reads "b" and then fails at the top of the
      // loop.
      while (pos < text.size() && text[pos] != ';' && !IsBlank(text[pos]) && text[pos] != '"') {
        ++pos;
      }
      value = std::string(text.substr(value_start, pos - value_start));
    }
    for (const auto& param : out.params) {
      // The names are already in lower case, so `Name` and `name` count as duplicates.
      if (param.first == name) return bad("duplicate parameter " + name);
    }
    out.params.emplace_back(std::move(name), std::move(value));
    skip_blanks();
  }
  return out;
}

// `name` must be in lower case to match. The pointer leads into `value` and is good only as long
// as that lives unchanged.
const std::string* Param(const HeaderValue& value, std::string_view name) {
  for (const auto& param : value.params) {
    if (param.first == name) return &param.second;
  }
  return nullptr;
}

Result<std::string> BoundaryOf(std::string_view content_type) {
  auto value = ParseHeaderValue(content_type, "Content-Type");
  if (!value) return std::unexpected(value.error());
  if (value->type != "multipart/form-data") {
    return Fail("multipart: content type is not multipart/form-data");
  }
  const std::string* boundary = Param(*value, "boundary");
  if (boundary == nullptr) return Fail("multipart: no boundary in Content-Type");
  // The test for empty comes first because back() on an empty string is undefined.
  bool valid = !boundary->empty() && boundary->size() <= 70 && boundary->back() != ' ';
  for (char c : *boundary) valid = valid && IsBoundaryChar(c);
  if (!valid) return Fail("multipart: invalid boundary");
  return *boundary;
}

// Reads one part's header section, which begins at `pos`, and leaves `pos` at
// the first byte of its content.
Result<FormPart> ParsePartHeaders(std::string_view body, size_t& pos) {
  FormPart part;
  bool has_disposition = false;
  bool has_type = false;
  while (true) {
    const size_t end = body.find("\r\n", pos);
    if (end == std::string_view::npos) return Fail("multipart: part header not ended");
    const std::string_view line = body.substr(pos, end - pos);
    // Moved on before the test for the blank line, so that `pos` is already at the content when
    // the loop ends.
    pos = end + 2;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail("multipart: bad part header line");
    }
    const std::string_view raw_name = line.substr(0, colon);
    for (char c : raw_name) {
      // This also refuses a continuation line, which starts with a blank, and a blank before the
      // colon.
      if (!IsTokenChar(c)) return Fail("multipart: bad part header line");
    }
    const std::string name = LowerCase(raw_name);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      if (has_disposition) return Fail("multipart: two Content-Disposition headers in a part");
      has_disposition = true;
      auto disposition = ParseHeaderValue(value, "Content-Disposition");
      if (!disposition) return std::unexpected(disposition.error());
      if (disposition->type != "form-data") {
        return Fail("multipart: part is not form-data");
      }
      const std::string* field = Param(*disposition, "name");
      if (field == nullptr) return Fail("multipart: part without a name");
      part.name = *field;
      if (const std::string* filename = Param(*disposition, "filename")) {
        // Kept apart from the name, so that `filename=""` differs from no filename.
        part.has_filename = true;
        part.filename = *filename;
      }
    } else if (name == "content-type") {
      if (has_type) return Fail("multipart: two Content-Type headers in a part");
      has_type = true;
      part.content_type = std::string(value);
    }
  }
  if (!has_disposition) return Fail("multipart: part without Content-Disposition");
  return part;
}

}  // namespace

Result<std::vector<FormPart>> ParseMultipartForm(std::string_view content_type,
                                                 std::string_view body) {
  auto boundary = BoundaryOf(content_type);
  if (!boundary) return std::unexpected(boundary.error());
  const std::string delimiter = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, so a part's content does not
  // include it.
  const std::string next_delimiter = "\r\n" + delimiter;
  if (!body.starts_with(delimiter)) {
    return Fail("multipart: body does not begin with its boundary");
  }
  std::vector<FormPart> parts;
  size_t pos = delimiter.size();
  while (true) {
    const std::string_view after = body.substr(pos);
    if (after.starts_with("--")) {
      const std::string_view epilogue = after.substr(2);
      // After the closing delimiter one line break may follow, and nothing more.
      if (!epilogue.empty() && epilogue != "\r\n") {
        return Fail("multipart: bytes after the closing boundary");
      }
      return parts;
    }
    if (!after.starts_with("\r\n")) return Fail("multipart: boundary not followed by CR LF");
    pos += 2;
    auto part = ParsePartHeaders(body, pos);
    if (!part) return std::unexpected(part.error());
    // Empty content is found with `end` equal to `pos`, as the blank header line has its own line
    // break and the delimiter brings another.
    const size_t end = body.find(next_delimiter, pos);
    if (end == std::string_view::npos) return Fail("multipart: no closing boundary");
    part->content = body.substr(pos, end - pos);
    parts.push_back(std::move(*part));
    // Just behind the delimiter, where the next turn tells "--" from CR LF. `pos` is at most the
    // size of the body here, as substr requires.
    pos = end + next_delimiter.size();
  }
}

}  // namespace emulator
