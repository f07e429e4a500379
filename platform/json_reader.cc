#include "platform/json_reader.h"

#include <algorithm>
#include <charconv>

#include "platform/json_scanner.h"
#include "platform/quoted_key.h"
#include "platform/utf8.h"

namespace platform::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The code unit of the "\uXXXX" escape at the start of `s`, or -1 when none is there.
int32_t UnicodeEscapeAt(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int32_t r = 0;
  for (size_t i = 2; i < 6; ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (!IsHex(c)) return -1;
    r = r * 16 + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return r;
}

// The text of a well-formed string literal's content (between its quotes) with
// escapes decoded and ill-formed UTF-8 replaced, or kept with `keep_bytes`.
std::string Unquote(std::string_view s, bool keep_bytes = false) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '\\') {
      if (int32_t r = UnicodeEscapeAt(s.substr(i)); r >= 0) {
        i += 6;
        if (r >= 0xd800 && r < 0xe000) {
          const int32_t low = r < 0xdc00 ? UnicodeEscapeAt(s.substr(i)) : -1;
          if (low >= 0xdc00 && low < 0xe000) {
            r = 0x10000 + ((r - 0xd800) << 10) + (low - 0xdc00);
            i += 6;
          } else if (!keep_bytes) {
            r = 0xfffd;  // the escape after it, if any, is read on its own
          }
        }
        AppendUtf8(out, static_cast<uint32_t>(r));
        continue;
      }
      const char e = i + 1 < s.size() ? s[i + 1] : '\\';
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:  // '"', '\\', '/'
          out += e;
      }
      i += 2;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = Utf8SequenceLength(s.substr(i)); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      if (keep_bytes) {
        out += static_cast<char>(c);
      } else {
        out.append(kReplacement);
      }
      ++i;
    }
  }
  return out;
}

// A name folded so that two names are equal under simple case folding exactly
// when their folded forms are equal, for names whose fields are ASCII: the only
// non-ASCII characters that fold to ASCII letters are KELVIN SIGN (k) and LATIN
// SMALL LETTER LONG S (s). `name` is valid UTF-8, so the byte match below never
// straddles two characters.
std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'K';
      i += 2;
    } else if (name.substr(i, 2) == "\xC5\xBF") {
      out += 'S';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

enum class Kind { kString, kNumber, kBool, kNull, kArray, kObject };

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kNull:
      return "null";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "";
}

// A cursor over a value that the Scanner accepted. It still checks every index,
// so that a fault in the scanner could never turn into a read past the end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t pos() const { return pos_; }
  uint8_t Peek() const { return AtEnd() ? 0 : static_cast<uint8_t>(text_[pos_]); }
  void Advance() {
    if (!AtEnd()) ++pos_;
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) ++pos_;
  }
  Kind PeekKind() const {
    switch (Peek()) {
      case '"':
        return Kind::kString;
      case '{':
        return Kind::kObject;
      case '[':
        return Kind::kArray;
      case 't':
      case 'f':
        return Kind::kBool;
      case 'n':
        return Kind::kNull;
      default:
        return Kind::kNumber;
    }
  }
  // The content between the quotes of the string literal here.
  std::string_view TakeString() {
    const size_t start = pos_ + 1;
    SkipString();
    const size_t end = pos_ > start ? pos_ - 1 : start;
    return text_.substr(start, end - start);
  }
  // Steps over the value here: containers by counting brackets (outside
  // strings), scalars up to the next delimiter.
  void SkipValue() {
    const uint8_t first = Peek();
    if (first == '"') {
      SkipString();
    } else if (first == '{' || first == '[') {
      size_t depth = 0;
      while (!AtEnd()) {
        const uint8_t c = Peek();
        if (c == '"') {
          SkipString();
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return;
        }
      }
    } else {
      while (!AtEnd() && !IsSpace(Peek()) && Peek() != ',' && Peek() != '}' && Peek() != ']') {
        ++pos_;
      }
    }
  }

 private:
  void SkipString() {
    ++pos_;  // the opening quote
    while (!AtEnd()) {
      const uint8_t c = Peek();
      pos_ += c == '\\' ? 2 : 1;
      if (c == '"') return;
    }
    pos_ = std::min(pos_, text_.size());
  }

  std::string_view text_;
  size_t pos_ = 0;
};

const Field* FindField(std::span<const Field> fields, std::string_view name) {
  for (const Field& field : fields) {
    if (field.json_name == name) return &field;
  }
  const std::string folded = FoldName(name);
  for (const Field& field : fields) {
    if (FoldName(field.json_name) == folded) return &field;
  }
  return nullptr;
}

// Only an integer in range fits; 1.5, 1e2 and 2147483648 (for int32) are
// mismatches.
template <class Integer, class Mismatch>
Status StoreInteger(Integer& number, Kind kind, std::string_view value, std::string_view type,
                    const Mismatch& mismatch) {
  if (kind != Kind::kNumber) return mismatch(KindName(kind), type);
  Integer parsed = 0;
  const char* end = value.data() + value.size();
  if (auto [ptr, ec] = std::from_chars(value.data(), end, parsed);
      ec != std::errc() || ptr != end) {
    return mismatch("number " + std::string(value), type);
  }
  number = parsed;
  return {};
}

// Hands each element of `array`, a whole array literal, to `reader`.
Status ReadElements(std::string_view array, const ElementReader& reader) {
  Cursor cursor(array);
  cursor.Advance();  // '['
  cursor.SkipSpace();
  while (!cursor.AtEnd() && cursor.Peek() != ']') {
    const size_t start = cursor.pos();
    cursor.SkipValue();
    if (auto read = reader(array.substr(start, cursor.pos() - start)); !read) return read;
    cursor.SkipSpace();
    if (cursor.Peek() == ',') {
      cursor.Advance();
      cursor.SkipSpace();
    }
  }
  return {};
}

// Stores `value`, a whole literal of kind `kind`, in `field`.
Status Store(const Field& field, Kind kind, std::string_view value, std::string_view record) {
  if (kind == Kind::kNull) return {};
  auto mismatch = [&](std::string_view found, std::string_view type) {
    const std::string name =
        field.name_from_input ? QuoteKey(field.json_name) : std::string(field.json_name);
    return Fail("json: cannot unmarshal " + std::string(found) + " into " + std::string(record) +
                " field " + name + " of type " + std::string(type));
  };
  if (std::string* const* text = std::get_if<std::string*>(&field.target)) {
    if (kind != Kind::kString) return mismatch(KindName(kind), "string");
    **text = Unquote(value.substr(1, value.size() - 2), field.keep_bytes);
    return {};
  }
  if (int32_t* const* number = std::get_if<int32_t*>(&field.target)) {
    return StoreInteger(**number, kind, value, "int32", mismatch);
  }
  if (uint32_t* const* number = std::get_if<uint32_t*>(&field.target)) {
    return StoreInteger(**number, kind, value, "uint32", mismatch);
  }
  if (uint64_t* const* number = std::get_if<uint64_t*>(&field.target)) {
    return StoreInteger(**number, kind, value, "uint64", mismatch);
  }
  if (const ElementReader* const* reader = std::get_if<const ElementReader*>(&field.target)) {
    if (kind != Kind::kArray) return mismatch(KindName(kind), "array");
    return ReadElements(value, **reader);
  }
  if (kind != Kind::kBool) return mismatch(KindName(kind), "bool");
  *std::get<bool*>(field.target) = value == "true";
  return {};
}

DecodeResult<Decoded> Fill(std::string_view text, std::string_view record,
                           std::span<const Field> fields, std::vector<std::string>* unknown) {
  Cursor cursor(text);
  cursor.SkipSpace();
  const Kind top = cursor.PeekKind();
  if (top == Kind::kNull) return Decoded::kNull;
  if (top != Kind::kObject) {
    return std::unexpected(DecodeError{{"json: cannot unmarshal " + std::string(KindName(top)) +
                                        " into value of type " + std::string(record)},
                                       Failure::kMismatch});
  }
  cursor.Advance();  // '{'
  cursor.SkipSpace();
  while (!cursor.AtEnd() && cursor.Peek() != '}') {
    const std::string name = Unquote(cursor.TakeString());
    cursor.SkipSpace();
    cursor.Advance();  // ':'
    cursor.SkipSpace();
    const Kind kind = cursor.PeekKind();
    const size_t start = cursor.pos();
    cursor.SkipValue();
    if (const Field* field = FindField(fields, name)) {
      if (auto stored = Store(*field, kind, text.substr(start, cursor.pos() - start), record);
          !stored) {
        return std::unexpected(DecodeError{std::move(stored.error()), Failure::kMismatch});
      }
      if (field->seen != nullptr && kind != Kind::kNull) *field->seen = true;
    } else if (unknown != nullptr &&
               std::find(unknown->begin(), unknown->end(), name) == unknown->end()) {
      unknown->push_back(name);
    }
    cursor.SkipSpace();
    if (cursor.Peek() == ',') {
      cursor.Advance();
      cursor.SkipSpace();
    }
  }
  return Decoded::kObject;
}

}  // namespace

DecodeResult<Decoded> DecodeFirstValue(std::string_view input, std::string_view record,
                                       std::span<const Field> fields,
                                       std::vector<std::string>* unknown) {
  auto length = ScanFirstValue(input);
  if (!length) return std::unexpected(std::move(length.error()));
  return Fill(input.substr(0, *length), record, fields, unknown);
}

}  // namespace platform::json
