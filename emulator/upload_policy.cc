/*
 * Reads a policy in one forward pass with a recursive-descent parser. ReadUploadPolicy hands the
 * text to a Reader, whose Policy method checks for the outer object and passes it to Members,
 * which sends each value to Scope, Whole or Value according to its name. These share the position
 * at_, which advances over what has been accepted and gives the byte offset, counted from 0, in
 * syntax and UTF-8 errors. The first error ends the read, and no partly filled policy is returned.
 */
#include "emulator/upload_policy.h"

#include <charconv>
#include <optional>

namespace emulator {

namespace {

using platform::Fail;
using platform::Result;

// Deeper nesting than any policy has is refused before it can exhaust the stack.
constexpr int kMaxDepth = 64;

// Expects a code point up to U+10FFFF that is no surrogate, which Escaped ensures. U+00E9, for
// example, takes the two-byte branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence that `text` begins with
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF); 0
// when it begins with none.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty.
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || text.size() < length) return 0;
  // Four lead bytes narrow the range of the second byte: after E0 and F0 a lower one would be an
  // overlong form, after ED a higher one a surrogate, after F4 a higher one a code point above
  // U+10FFFF. ED A0 80 thus fails, since A0 is above 9F. The leads C0 and C1, which could only
  // begin overlong forms, were given no length above.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Keeps a view, so the text must outlive the reader. The position is never reset, so a reader
// serves for one call of Policy.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<UploadPolicy> Policy() {
    SkipBlanks();
    if (!Ahead('{')) return Fail("policy is not an object");
    UploadPolicy policy;
    if (auto read = Members(policy); !read) return std::unexpected(read.error());
    SkipBlanks();
    if (at_ != text_.size()) return Fail("policy has more after its object");
    return policy;
  }

 private:
  bool Ahead(char c) const { return at_ < text_.size() && text_[at_] == c; }
  // Moves on only when `c` is there; a failed Take leaves the position alone, so callers can try
  // alternatives in turn.
  bool Take(char c) {
    if (!Ahead(c)) return false;
    ++at_;
    return true;
  }
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  std::unexpected<platform::Error> Broken() const {
    return Fail("policy is not JSON (at byte " + std::to_string(at_) + ")");
  }

  // The policy's own object, whose members are stored as they come.
  platform::Status Members(UploadPolicy& policy) {
    Take('{');
    SkipBlanks();
    if (Take('}')) return {};
    while (true) {
      SkipBlanks();
      auto name = String();
      if (!name) return std::unexpected(name.error());
      SkipBlanks();
      if (!Take(':')) return Broken();
      SkipBlanks();
      // Names are compared after their escapes are decoded, and case counts. Just the chosen
      // branch runs, and it must consume the whole value, because the code below expects a comma
      // or the closing brace next.
      platform::Status stored = *name == "scope"        ? Scope(policy.scope)
                                : *name == "deadline"   ? Whole(*name, policy.deadline)
                                : *name == "insertOnly" ? Whole(*name, policy.insert_only)
                                                        : Value(1);
      if (!stored) return stored;
      SkipBlanks();
      if (Take('}')) return {};
      // After a comma the loop demands another name, so {"scope":"b",} fails at the brace.
      if (!Take(',')) return Broken();
    }
  }

  platform::Status Scope(std::string& scope) {
    if (Literal("null")) return {};
    if (!Ahead('"')) return Fail("policy's scope is not a string");
    auto text = String();
    if (!text) return std::unexpected(text.error());
    scope = std::move(*text);
    return {};
  }

  platform::Status Whole(const std::string& name, uint32_t& field) {
    // Returns without touching the field, so a null after an earlier value keeps that value.
    if (Literal("null")) return {};
    const size_t start = at_;
    // Number checks the JSON grammar first, then from_chars the range and that every character was
    // used. 01 is therefore a syntax error, while 1.5 and 1e3 are valid JSON but stop from_chars
    // early, and -1 fails because it takes no minus sign for an unsigned type.
    if (auto number = Number(); !number) return number;
    const std::string_view digits = text_.substr(start, at_ - start);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      return Fail("policy's " + name + " is not a whole number from 0 to 4294967295");
    }
    field = value;
    return {};
  }

  // Any value, read for its well-formedness and dropped.
  platform::Status Value(int depth) {
    // Members starts at depth 1 and each array or object adds one, so 64 nested brackets pass and
    // the 65th is refused. Scalars count as a level too.
    if (depth > kMaxDepth) return Fail("policy is nested too deeply");
    if (Ahead('"')) {
      if (auto text = String(); !text) return std::unexpected(text.error());
      return {};
    }
    if (Literal("true") || Literal("false") || Literal("null")) return {};
    const bool object = Ahead('{');
    // Whatever begins no other kind of value falls to Number, which reports it as broken at its
    // first byte.
    if (!object && !Ahead('[')) return Number();
    const char close = object ? '}' : ']';
    ++at_;
    SkipBlanks();
    if (Take(close)) return {};
    while (true) {
      SkipBlanks();
      if (object) {
        if (auto name = String(); !name) return std::unexpected(name.error());
        SkipBlanks();
        if (!Take(':')) return Broken();
        SkipBlanks();
      }
      if (auto inner = Value(depth + 1); !inner) return inner;
      SkipBlanks();
      if (Take(close)) return {};
      if (!Take(',')) return Broken();
    }
  }

  // Doesn't look at what follows the word: in `nullx` the word matches, and the caller then fails
  // at the x, where it wants a comma or a closing bracket.
  bool Literal(std::string_view word) {
    if (!text_.substr(at_).starts_with(word)) return false;
    at_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  platform::Status Number() {
    auto digits = [this] {
      const size_t start = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - start;
    };
    Take('-');
    if (Take('0')) {
      if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') return Broken();
    } else if (digits() == 0) {
      return Broken();
    }
    if (Take('.') && digits() == 0) return Broken();
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (digits() == 0) return Broken();
    }
    return {};
  }

  // Moves on only when all four digits are valid, so an error points at the first of them.
  std::optional<uint32_t> Hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    uint32_t value = 0;
    const char* first = text_.data() + at_;
    const auto [end, error] = std::from_chars(first, first + 4, value, 16);
    if (error != std::errc() || end != first + 4) return std::nullopt;
    at_ += 4;
    return value;
  }

  // One code point of a \u escape, a surrogate pair taken whole; the "\u" is read.
  std::optional<uint32_t> Escaped() {
    const auto first = Hex4();
    if (!first || *first < 0xD800 || *first > 0xDFFF) return first;
    // Only a high surrogate can open a pair. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200,
    // which is U+1F600.
    if (*first <= 0xDBFF && text_.substr(at_).starts_with("\\u")) {
      const size_t back = at_;
      at_ += 2;
      if (const auto second = Hex4(); second && *second >= 0xDC00 && *second <= 0xDFFF) {
        return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
      }
      at_ = back;  // not its pair: the next escape is read on its own
    }
    return 0xFFFD;
  }

  Result<std::string> String() {
    if (!Take('"')) return Broken();
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20) return Broken();
      if (c != '\\') {
        // Taking the whole sequence at once keeps the loop from ever starting inside a character.
        const size_t length = Utf8Length(text_.substr(at_));
        if (length == 0) return Fail("policy is not UTF-8 (at byte " + std::to_string(at_) + ")");
        out += text_.substr(at_, length);
        at_ += length;
        continue;
      }
      if (++at_ == text_.size()) return Broken();
      const char kind = text_[at_++];
      static constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
      // The table holds pairs, the escape letter at an even index and its meaning right after it:
      // `n` is found at 10 and yields the line feed at 11. A raw control byte after a backslash is
      // found at an odd index and refused.
      const size_t pair = kEscapes.find(kind);
      if (kind == 'u') {
        const auto code = Escaped();
        if (!code) return Broken();
        AppendUtf8(out, *code);
      } else if (pair != std::string_view::npos && pair % 2 == 0) {
        out += kEscapes[pair + 1];
      } else {
        return Broken();
      }
    }
    if (!Take('"')) return Broken();
    return out;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

Result<UploadPolicy> ReadUploadPolicy(std::string_view json) { return Reader(json).Policy(); }

}  // namespace emulator
