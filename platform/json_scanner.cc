#include "platform/json_scanner.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::json {
namespace {

// Deep enough for any record we read, shallow enough that nesting costs little
// memory; it is what bounds the scanner.
constexpr size_t kMaxDepth = 10000;

constexpr char kHexDigits[] = "0123456789abcdef";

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
  // One step of Step for a group of states. Nothing means the state changed
  // without taking the byte, which goes on to the new state.
  std::optional<Scan> AtValueStart(uint8_t c);  // a value, a member name or a container's end
  std::optional<Scan> AfterValue(uint8_t c);    // a separator or the end of a container or value
  std::optional<Scan> InString(uint8_t c);
  std::optional<Scan> InNumber(uint8_t c);
  std::optional<Scan> InLiteral(uint8_t c);  // true, false or null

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
    std::optional<Scan> done;
    switch (state_) {
      case State::kBeginValueOrEmpty:
      case State::kBeginValue:
      case State::kBeginStringOrEmpty:
      case State::kBeginString:
        done = AtValueStart(c);
        break;
      case State::kEndValue:
        done = AfterValue(c);
        break;
      case State::kInString:
      case State::kInStringEscape:
      case State::kInUnicodeEscape:
        done = InString(c);
        break;
      case State::kNegative:
      case State::kIntegerDigits:
      case State::kZero:
      case State::kDot:
      case State::kFractionDigits:
      case State::kExponent:
      case State::kExponentSign:
      case State::kExponentDigits:
        done = InNumber(c);
        break;
      case State::kLiteral:
        done = InLiteral(c);
        break;
    }
    if (done) return *done;
  }
}

std::optional<Scan> Scanner::AtValueStart(uint8_t c) {
  switch (state_) {
    case State::kBeginValueOrEmpty:
      if (IsSpace(c)) return Scan::kContinue;
      state_ = c == ']' ? State::kEndValue : State::kBeginValue;
      return std::nullopt;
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
      return std::nullopt;
    case State::kBeginString:
      if (IsSpace(c)) return Scan::kContinue;
      if (c == '"') {
        state_ = State::kInString;
        return Scan::kContinue;
      }
      return Error(c, "looking for beginning of object key string");
    default:
      break;
  }
  return Scan::kError;  // not reached: only the states above come here
}

std::optional<Scan> Scanner::AfterValue(uint8_t c) {
  switch (state_) {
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
    default:
      break;
  }
  return Scan::kError;  // not reached: only the states above come here
}

std::optional<Scan> Scanner::InString(uint8_t c) {
  switch (state_) {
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
    default:
      break;
  }
  return Scan::kError;  // not reached: only the states above come here
}

std::optional<Scan> Scanner::InNumber(uint8_t c) {
  switch (state_) {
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
      return std::nullopt;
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
      return std::nullopt;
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
      return std::nullopt;
    case State::kExponent:
      state_ = State::kExponentSign;
      if (c == '+' || c == '-') return Scan::kContinue;
      return std::nullopt;
    case State::kExponentSign:
      if (IsDigit(c)) {
        state_ = State::kExponentDigits;
        return Scan::kContinue;
      }
      return Error(c, "in exponent of numeric literal");
    case State::kExponentDigits:
      if (IsDigit(c)) return Scan::kContinue;
      state_ = State::kEndValue;
      return std::nullopt;
    default:
      break;
  }
  return Scan::kError;  // not reached: only the states above come here
}

std::optional<Scan> Scanner::InLiteral(uint8_t c) {
  switch (state_) {
    case State::kLiteral:
      if (c != static_cast<uint8_t>(literal_[literal_pos_])) {
        return Error(c, "in literal " + std::string(literal_) + " (expecting '" +
                            literal_[literal_pos_] + "')");
      }
      if (++literal_pos_ == literal_.size()) state_ = State::kEndValue;
      return Scan::kContinue;
    default:
      break;
  }
  return Scan::kError;  // not reached: only the states above come here
}

}  // namespace

DecodeResult<size_t> ScanFirstValue(std::string_view input) {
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
        return std::unexpected(DecodeError{{scanner.error()}, Failure::kSyntax});
    }
  }
  // The end of the input ends a value only where a blank would (after "12").
  if (scanner.Step(' ') == Scan::kEndBefore) return input.size();
  for (char c : input) {
    if (!IsSpace(static_cast<uint8_t>(c))) {
      return std::unexpected(DecodeError{{"unexpected EOF"}, Failure::kCut});
    }
  }
  return std::unexpected(DecodeError{{"EOF"}, Failure::kEmpty});
}

}  // namespace platform::json
