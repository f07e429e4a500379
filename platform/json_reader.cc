#include "platform/json_reader.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform::json {
namespace {

// Deep enough for any record we read, shallow enough that nesting costs little
// memory; it is what bounds the scanner.
constexpr size_t kMaxDepth = 10000;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHex(uint8_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The byte as the character U+0000..U+00FF of the same number, written as a
// character literal, so that the message stays on one line whatever the byte.
std::string QuoteByte(uint8_t c) {
  switch (c) {
    case '\'':
      return R"('\'')";
    case '\\':
      return R"('\\')";
    case '\a':
      return R"('\a')";
    case '\b':
      return R"('\b')";
    case '\f':
      return R"('\f')";
    case '\n':
      return R"('\n')";
    case '\r':
      return R"('\r')";
    case '\t':
      return R"('\t')";
    case '\v':
      return R"('\v')";
    default:
      break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7f) {
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xf];
  } else if ((c >= 0x80 && c <= 0xa0) || c == 0xad) {  // not printable
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xf];
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  out += '\'';
  return out;
}

// What one byte did to the value being scanned.
enum class Scan {
  kContinue,   // the value goes on
  kEndBefore,  // the value ended just before this byte (a top-level scalar)
  kEndAfter,   // the value ended with this byte (its outermost '}' or ']')
  kError,
};

// A byte-at-a-time well-formedness check of one JSON value. It keeps its own
// stack of open containers instead of recursing, so no input can exhaust the
// call stack.
class Scanner {
 public:
  Scan Step(uint8_t c);
  const std::string& error() const { return error_; }

 private:
  enum class State : uint8_t {
    kBeginValueOrEmpty,   // after '['
    kBeginValue,          // where any value may start
    kBeginStringOrEmpty,  // after '{'
    kBeginString,         // where a member name must start
    kEndValue,            // after a complete value
    kInString,
    kInStringEscape,
    kInUnicodeEscape,
    kNegative,       // after '-'
    kIntegerDigits,  // in an integer part that began with 1-9
    kZero,           // after a whole integer part
    kDot,
    kFractionDigits,
    kExponent,      // after 'e' or 'E'
    kExponentSign,  // where the first exponent digit must come
    kExponentDigits,
    kLiteral,  // inside true, false or null
  };
  enum class Container : uint8_t { kObjectKey, kObjectValue, kArrayValue };

  Scan Error(uint8_t c, std::string_view where) {
    error_ = "invalid character " + QuoteByte(c) + " " + std::string(where);
    return Scan::kError;
  }
  Scan Push(uint8_t c, Container container, State next) {
    if (stack_.size() >= kMaxDepth) return Error(c, "exceeded max depth");
    stack_.push_back(container);
    state_ = next;
    return Scan::kContinue;
  }
  Scan Pop() {
    stack_.pop_back();
    state_ = State::kEndValue;
    return stack_.empty() ? Scan::kEndAfter : Scan::kContinue;
  }
  Scan StartLiteral(std::string_view word) {
    literal_ = word;
    literal_pos_ = 1;
    state_ = State::kLiteral;
    return Scan::kContinue;
  }

  State state_ = State::kBeginValue;
  std::vector<Container> stack_;
  std::string_view literal_;
  size_t literal_pos_ = 0;  // index in literal_ of the byte expected next
  int hex_left_ = 0;
  std::string error_;
};

Scan Scanner::Step(uint8_t c) {
  // A state that only learns from this byte that its token has ended hands the
  // same byte on to the next state: hence the loop. Every hand-on leads to a
  // state that consumes the byte or fails, so the loop ends.
  for (;;) {
    switch (state_) {
      case State::kBeginValueOrEmpty:
        if (IsSpace(c)) return Scan::kContinue;
        state_ = c == ']' ? State::kEndValue : State::kBeginValue;
        continue;
      case State::kBeginValue:
        if (IsSpace(c)) return Scan::kContinue;
        switch (c) {
          case '{':
            return Push(c, Container::kObjectKey, State::kBeginStringOrEmpty);
          case '[':
            return Push(c, Container::kArrayValue, State::kBeginValueOrEmpty);
          case '"':
            state_ = State::kInString;
            return Scan::kContinue;
          case '-':
            state_ = State::kNegative;
            return Scan::kContinue;
          case '0':
            state_ = State::kZero;
            return Scan::kContinue;
          case 't':
            return StartLiteral("true");
          case 'f':
            return StartLiteral("false");
          case 'n':
            return StartLiteral("null");
          default:
            break;
        }
        if (IsDigit(c)) {
          state_ = State::kIntegerDigits;
          return Scan::kContinue;
        }
        return Error(c, "looking for beginning of value");
      case State::kBeginStringOrEmpty:
        if (IsSpace(c)) return Scan::kContinue;
        if (c == '}') {
          stack_.back() = Container::kObjectValue;
          state_ = State::kEndValue;
        } else {
          state_ = State::kBeginString;
        }
        continue;
      case State::kBeginString:
        if (IsSpace(c)) return Scan::kContinue;
        if (c == '"') {
          state_ = State::kInString;
          return Scan::kContinue;
        }
        return Error(c, "looking for beginning of object key string");
      case State::kEndValue: {
        if (stack_.empty()) return Scan::kEndBefore;
        if (IsSpace(c)) return Scan::kContinue;
        Container& top = stack_.back();
        switch (top) {
          case Container::kObjectKey:
            if (c == ':') {
              top = Container::kObjectValue;
              state_ = State::kBeginValue;
              return Scan::kContinue;
            }
            return Error(c, "after object key");
          case Container::kObjectValue:
            if (c == ',') {
              top = Container::kObjectKey;
              state_ = State::kBeginString;
              return Scan::kContinue;
            }
            if (c == '}') return Pop();
            return Error(c, "after object key:value pair");
          case Container::kArrayValue:
            if (c == ',') {
              state_ = State::kBeginValue;
              return Scan::kContinue;
            }
            if (c == ']') return Pop();
            return Error(c, "after array element");
        }
        return Scan::kError;  // not reached: every container kind returns above
      }
      case State::kInString:
        if (c == '"') {
          state_ = State::kEndValue;
        } else if (c == '\\') {
          state_ = State::kInStringEscape;
        } else if (c < 0x20) {
          return Error(c, "in string literal");
        }
        return Scan::kContinue;
      case State::kInStringEscape:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"':
            state_ = State::kInString;
            return Scan::kContinue;
          case 'u':
            state_ = State::kInUnicodeEscape;
            hex_left_ = 4;
            return Scan::kContinue;
          default:
            return Error(c, "in string escape code");
        }
      case State::kInUnicodeEscape:
        if (!IsHex(c)) return Error(c, "in \\u hexadecimal character escape");
        if (--hex_left_ == 0) state_ = State::kInString;
        return Scan::kContinue;
      case State::kNegative:
        if (c == '0') {
          state_ = State::kZero;
          return Scan::kContinue;
        }
        if (IsDigit(c)) {
          state_ = State::kIntegerDigits;
          return Scan::kContinue;
        }
        return Error(c, "in numeric literal");
      case State::kIntegerDigits:
        if (IsDigit(c)) return Scan::kContinue;
        state_ = State::kZero;
        continue;
      case State::kZero:
        if (c == '.') {
          state_ = State::kDot;
          return Scan::kContinue;
        }
        if (c == 'e' || c == 'E') {
          state_ = State::kExponent;
          return Scan::kContinue;
        }
        state_ = State::kEndValue;
        continue;
      case State::kDot:
        if (IsDigit(c)) {
          state_ = State::kFractionDigits;
          return Scan::kContinue;
        }
        return Error(c, "after decimal point in numeric literal");
      case State::kFractionDigits:
        if (IsDigit(c)) return Scan::kContinue;
        if (c == 'e' || c == 'E') {
          state_ = State::kExponent;
          return Scan::kContinue;
        }
        state_ = State::kEndValue;
        continue;
      case State::kExponent:
        state_ = State::kExponentSign;
        if (c == '+' || c == '-') return Scan::kContinue;
        continue;
      case State::kExponentSign:
        if (IsDigit(c)) {
          state_ = State::kExponentDigits;
          return Scan::kContinue;
        }
        return Error(c, "in exponent of numeric literal");
      case State::kExponentDigits:
        if (IsDigit(c)) return Scan::kContinue;
        state_ = State::kEndValue;
        continue;
      case State::kLiteral:
        if (c != static_cast<uint8_t>(literal_[literal_pos_])) {
          return Error(c, "in literal " + std::string(literal_) + " (expecting '" +
                              literal_[literal_pos_] + "')");
        }
        if (++literal_pos_ == literal_.size()) state_ = State::kEndValue;
        return Scan::kContinue;
    }
  }
}

// The length of the first value of `input` once it is known to be well formed.
Result<size_t> ScanFirstValue(std::string_view input) {
  Scanner scanner;
  for (size_t i = 0; i < input.size(); ++i) {
    switch (scanner.Step(static_cast<uint8_t>(input[i]))) {
      case Scan::kContinue:
        break;
      case Scan::kEndBefore:
        return i;
      case Scan::kEndAfter:
        return i + 1;
      case Scan::kError:
        return Fail(scanner.error());
    }
  }
  // The end of the input ends a value only where a blank would (after "12").
  if (scanner.Step(' ') == Scan::kEndBefore) return input.size();
  for (char c : input) {
    if (!IsSpace(static_cast<uint8_t>(c))) return Fail("unexpected EOF");
  }
  return Fail("EOF");
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when its
// first byte begins none (cut, overlong, a surrogate, above U+10FFFF).
size_t ValidSequenceLength(std::string_view s) {
  auto at = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; };
  auto in = [](uint8_t c, uint8_t lo, uint8_t hi) { return c >= lo && c <= hi; };
  const uint8_t c = at(0);
  if (c < 0x80) return 1;
  if (in(c, 0xc2, 0xdf)) return in(at(1), 0x80, 0xbf) ? 2 : 0;
  if (in(c, 0xe0, 0xef)) {
    const uint8_t lo = c == 0xe0 ? 0xa0 : 0x80;
    const uint8_t hi = c == 0xed ? 0x9f : 0xbf;
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xbf) ? 3 : 0;
  }
  if (in(c, 0xf0, 0xf4)) {
    const uint8_t lo = c == 0xf0 ? 0x90 : 0x80;
    const uint8_t hi = c == 0xf4 ? 0x8f : 0xbf;
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xbf) && in(at(3), 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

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
// escapes decoded and ill-formed UTF-8 replaced.
std::string Unquote(std::string_view s) {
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
          } else {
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
    } else if (size_t n = ValidSequenceLength(s.substr(i)); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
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

// Stores `value`, a whole literal of kind `kind`, in `field`.
Status Store(const Field& field, Kind kind, std::string_view value, std::string_view record) {
  if (kind == Kind::kNull) return {};
  auto mismatch = [&](std::string_view found, std::string_view type) {
    return Fail("json: cannot unmarshal " + std::string(found) + " into " + std::string(record) +
                " field " + std::string(field.json_name) + " of type " + std::string(type));
  };
  if (std::string* const* text = std::get_if<std::string*>(&field.target)) {
    if (kind != Kind::kString) return mismatch(KindName(kind), "string");
    **text = Unquote(value.substr(1, value.size() - 2));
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
  if (kind != Kind::kBool) return mismatch(KindName(kind), "bool");
  *std::get<bool*>(field.target) = value == "true";
  return {};
}

Result<Decoded> Fill(std::string_view text, std::string_view record,
                     std::span<const Field> fields) {
  Cursor cursor(text);
  cursor.SkipSpace();
  const Kind top = cursor.PeekKind();
  if (top == Kind::kNull) return Decoded::kNull;
  if (top != Kind::kObject) {
    return Fail("json: cannot unmarshal " + std::string(KindName(top)) + " into value of type " +
                std::string(record));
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
        return std::unexpected(std::move(stored.error()));
      }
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

Result<Decoded> DecodeFirstValue(std::string_view input, std::string_view record,
                                 std::span<const Field> fields) {
  auto length = ScanFirstValue(input);
  if (!length) return std::unexpected(std::move(length.error()));
  return Fill(input.substr(0, *length), record, fields);
}

}  // namespace platform::json
