/*
 * Splits an XML document held in memory into tokens, one for each call of Next, which looks at
 * place_ to decide what may stand at at_: the prolog, the content of the root element or what
 * follows it. The token methods check the syntax, move at_ past what they read and report the text
 * still encoded; AppendDecoded turns it into characters later. open_ is the stack of open
 * elements, and an element leaves it only on the call of Next after its end tag. An error goes
 * through Fail, which keeps it in error_, so later calls of Next return it again.
 */
#include "playlist/xml_reader.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"
#include "playlist/byte_block.h"

namespace playlist {
namespace {

using blocks::Block;
using blocks::kBlock;
using blocks::Load;
using blocks::Mask;

// The bytes of a block below 0x20 or from 0x80 on (signed, below 0x20): the
// control bytes and the bytes of characters beyond ASCII, which need a look
// of their own.
inline uint32_t MaskOther(Block b) {
#if defined(__SSE2__)
  // Seen as signed, a byte such as 0xC3 is -61, so one compare finds it as well as 0x0A. Byte i
  // lands in bit i, which lets countr_zero give the offset of the first hit.
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20))));
#else
  uint32_t mask = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // Without the signed cast, an unsigned byte from 0x80 on would compare as large and be missed.
    mask |= static_cast<uint32_t>(static_cast<signed char>(b.bytes[i]) < 0x20) << i;
  }
  return mask;
#endif
}

// Just the four white space characters of XML; unlike isspace, this leaves out form feed and
// vertical tab.
constexpr bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

constexpr bool IsAsciiNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
constexpr bool IsAsciiName(unsigned char c) {
  return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// 1: may start a name; 2: may go on in one; both for ASCII only.
constexpr std::array<uint8_t, 256> kNameBytes = [] {
  // The upper half stays 0, so the ASCII loops in NameEnd stop at the first byte from 0x80 on. A
  // letter gets 3, a digit 2 and a space 0.
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (IsAsciiNameStart(c) ? 1 : 0) | (IsAsciiName(c) ? 2 : 0);
  }
  return table;
}();

// The name characters beyond ASCII, as XML 1.0 (fifth edition) has them.
bool IsNameStartCode(uint32_t c) {
  // The gaps between the ranges count: U+00D7 and U+00F7, the multiplication and division signs,
  // are no name characters.
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}
// Adds the middle dot, the combining marks and two tie characters, which may go on in a name but
// not start one.
bool IsNameCode(uint32_t c) {
  return IsNameStartCode(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Leaves out NUL and the other control characters, the surrogates, U+FFFE and U+FFFF. Raw
// characters and character references both go through this test, so "&#0;" is refused just as the
// byte itself is.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the UTF-8 sequence at `p` (its first byte from 0x80 on): its size,
// 0 when it is not UTF-8 (cut short, overlong, a surrogate, beyond U+10FFFF).
size_t DecodeUtf8(const char* p, const char* end, uint32_t& code) {
  const size_t size = platform::Utf8SequenceLength({p, static_cast<size_t>(end - p)});
  if (size < 2) return 0;
  // The lead byte's bits after its length marker, then six from each byte.
  code = static_cast<unsigned char>(p[0]) & (0x7F >> size);
  // For C3 A9 the lead byte leaves 0xC3 & 0x1F = 3, and then 3 << 6 | 0x29 gives 0xE9.
  for (size_t i = 1; i < size; ++i) code = code << 6 | (static_cast<unsigned char>(p[i]) & 0x3F);
  return size;
}

std::string CodeText(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The size is compared first, so memcmp stays inside the document and a marker cut short by its
// end does not match.
bool StartsWith(const char* p, const char* end, std::string_view what) {
  return static_cast<size_t>(end - p) >= what.size() &&
         std::memcmp(p, what.data(), what.size()) == 0;
}

// The value of a character reference "&#...;" at `p`, or -1 when it is none.
int64_t CharacterReference(std::string_view ref) {
  const bool hex = ref.size() > 3 && ref[2] == 'x';
  int64_t value = 0;
  // The loop stops before the last byte, the ";". For "&#x26;" it starts at index 3 and gets 2 *
  // 16 + 6 = 38, the code of "&".
  for (size_t i = hex ? 3 : 2; i + 1 < ref.size(); ++i) {
    const char c = ref[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Held at 0x110000, the value cannot overflow however many digits follow: the next round
    // exceeds the limit again and is set back. IsXmlChar then refuses it.
    if (value > 0x10FFFF) value = 0x110000;  // too big either way
  }
  return value;
}

// What a predefined entity stands for; 0 for any other name.
char PredefinedEntity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return 0;
}

}  // namespace

// Counts lines from the start of the document, so nothing has to be tracked while reading. `at`
// must point into the document or at its end, or the loops would not stop. Columns count
// characters, not bytes, by passing over UTF-8 continuation bytes (10xxxxxx): after a line break
// and the two bytes of U+00E9, the column is 2.
platform::Error XmlReader::ErrorAt(const char* at, std::string_view what) const {
  size_t line = 1;
  const char* line_start = doc_.data();
  for (const char* p = doc_.data(); p != at; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  size_t column = 1;
  for (const char* p = line_start; p != at; ++p) {
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++column;
  }
  return platform::Error{"line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + std::string(what)};
}

// The helpers that return bool or int call this for its effect on error_ and place_ and drop the
// result; their callers then return error_. A second call replaces the first error.
platform::Result<XmlReader::Token> XmlReader::Fail(const char* at, std::string_view what) {
  error_ = ErrorAt(at, what);
  place_ = Place::kFailed;
  return std::unexpected(error_);
}

// The result tells whether there was any white space, which StartTag needs between attributes.
bool XmlReader::SkipSpace() {
  const char* const from = at_;
  while (at_ != end() && IsSpace(*at_)) ++at_;
  return at_ != from;
}

// Takes the one character at which a scanning loop stopped, a control byte or a byte from 0x80 on.
// `p` moves past it on success and stays put on an error.
bool XmlReader::ReadOtherCharacter(const char*& p) {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) {
    if (c == '\t' || c == '\n' || c == '\r') {
      ++p;
      return true;
    }
    Fail(p, "character " + CodeText(c) + " is not allowed in XML");
    return false;
  }
  // In an encoding other than UTF-8 or ASCII the bytes from 0x80 on cannot be decoded here, so
  // they pass one at a time without a check.
  if (!utf8_) {
    ++p;
    return true;
  }
  uint32_t code = 0;
  const size_t size = DecodeUtf8(p, end(), code);
  if (size == 0) {
    Fail(p, "bytes that are not UTF-8");
    return false;
  }
  if (!IsXmlChar(code)) {
    Fail(p, "character " + CodeText(code) + " is not allowed in XML");
    return false;
  }
  p += size;
  return true;
}

// Returns `p` itself when no name starts there, which is how callers notice a missing name. Each
// round takes a run of ASCII and then one character beyond it; that character is held to the
// stricter rule for a first character only while nothing has been taken.
const char* XmlReader::NameEnd(const char* p) const {
  const char* const from = p;
  for (;;) {
    // Names are mostly ASCII: a tight loop over those, a look of its own for
    // anything else.
    if (p == from) {
      if (p != end() && (kNameBytes[static_cast<unsigned char>(*p)] & 1) != 0) ++p;
    }
    // Without this test "1a" would pass as a name, since a digit may go on in one but not start
    // it.
    if (p != from) {
      while (p != end() && (kNameBytes[static_cast<unsigned char>(*p)] & 2) != 0) ++p;
    }
    if (p == end() || static_cast<unsigned char>(*p) < 0x80) return p;
    // With the encoding unknown to this reader, each byte from 0x80 on counts as part of a name.
    if (!utf8_) {
      ++p;
      continue;
    }
    uint32_t code = 0;
    const size_t size = DecodeUtf8(p, end(), code);
    if (size == 0 || !(p == from ? IsNameStartCode(code) : IsNameCode(code))) return p;
    p += size;
  }
}

// at_ moves only on success, so after a failure it still stands where the name was expected.
bool XmlReader::ReadName(std::string_view& name) {
  const char* const p = NameEnd(at_);
  if (p == at_) {
    Fail(p, p == end() ? "the document ends where a name should be" : "expected a name");
    return false;
  }
  name = std::string_view(at_, p - at_);
  at_ = p;
  return true;
}

// Checks a reference and moves `p` past its ";" without decoding it. AppendDecoded depends on this
// check, as it does not test again whether the reference is valid.
bool XmlReader::ReadReference(const char*& p) {
  const char* const from = p;
  const char* q = p + 1;
  if (q != end() && *q == '#') {
    ++q;
    const bool hex = q != end() && *q == 'x';
    if (hex) ++q;
    const char* const digits = q;
    while (q != end() && ((*q >= '0' && *q <= '9') ||
                          (hex && ((*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F'))))) {
      ++q;
    }
    // Stops "&#;" and "&#x;", which have no digits, and "&#X26;", because only a small "x" marks
    // hexadecimal.
    if (q == digits || q == end() || *q != ';') {
      Fail(from, "\"&#\" begins no character reference such as \"&#38;\" or \"&#x26;\"");
      return false;
    }
    ++q;
    const int64_t value = CharacterReference(std::string_view(from, q - from));
    // Well-formed digits can still name a forbidden character, as "&#xD800;" does with a
    // surrogate.
    if (value < 0 || !IsXmlChar(static_cast<uint32_t>(value))) {
      Fail(from, "the character reference \"" + std::string(from, q) +
                     "\" names a character that is not allowed in XML");
      return false;
    }
    p = q;
    return true;
  }
  const char* const name_end = NameEnd(q);
  const std::string_view name(q, name_end - q);
  q = name_end;
  if (name.empty() || q == end() || *q != ';') {
    Fail(from, "\"&\" begins no reference (a literal \"&\" is written \"&amp;\")");
    return false;
  }
  if (PredefinedEntity(name) == 0) {
    Fail(from, "the entity \"&" + std::string(name) +
                   ";\" is not defined (only &amp; &lt; &gt; &apos; &quot; are)");
    return false;
  }
  p = q + 1;
  return true;
}

// Expects at_ on the opening quote and moves it past the closing one only on success. `plain` ends
// up false when the raw text differs from the value and has to go through AppendDecoded.
bool XmlReader::ReadAttributeValue(Attribute& attribute) {
  const char quote = *at_;
  const char* p = at_ + 1;
  const char* const from = p;
  bool plain = true;
  for (;;) {
    // Only whole blocks are loaded, so no read goes past the end. The byte loop below handles the
    // shorter rest, and after a hit it stops at once on the same byte.
    for (; end() - p >= static_cast<ptrdiff_t>(kBlock); p += kBlock) {
      const Block b = Load(p);
      const uint32_t special = Mask(b, quote) | Mask(b, '<') | Mask(b, '&') | MaskOther(b);
      if (special != 0) {
        p += std::countr_zero(special);
        break;
      }
    }
    while (p != end()) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == static_cast<unsigned char>(quote) || c == '<' || c == '&' || c < 0x20 || c >= 0x80) {
        break;
      }
      ++p;
    }
    if (p == end()) {
      Fail(at_, "the document ends inside this attribute value");
      return false;
    }
    const char c = *p;
    if (c == quote) break;
    if (c == '<') {
      Fail(p, "\"<\" inside an attribute value (it is written \"&lt;\")");
      return false;
    }
    if (c == '&') {
      plain = false;
      if (!ReadReference(p)) return false;
      continue;
    }
    // These three become a space in the value, so the raw text is not the value even without a
    // reference.
    if (c == '\t' || c == '\n' || c == '\r') plain = false;
    if (!ReadOtherCharacter(p)) return false;
  }
  attribute.raw = std::string_view(from, p - from);
  attribute.quote = quote;
  attribute.plain = plain;
  at_ = p + 1;
  return true;
}

// One pseudo-attribute `name` of the XML declaration, if it comes next: 1 and
// its value, 0 when another comes, -1 on an error (already said). `named_at`
// is where the last one was named, for the errors about its value.
int XmlReader::ReadPseudoAttribute(std::string_view name, std::string_view& value,
                                   const char*& named_at) {
  const char* const before = at_;
  if (!SkipSpace() || !StartsWith(at_, end(), name)) {
    // Giving the white space back lets the next attempt find it: when encoding is absent, the
    // space before standalone is still there to be read.
    at_ = before;
    return 0;
  }
  named_at = at_;
  at_ += name.size();
  SkipSpace();
  if (at_ == end() || *at_ != '=') {
    Fail(at_, "expected \"=\" after \"" + std::string(name) + "\" in the XML declaration");
    return -1;
  }
  ++at_;
  SkipSpace();
  if (at_ == end() || (*at_ != '"' && *at_ != '\'')) {
    Fail(at_, "expected a quoted value of \"" + std::string(name) + "\" in the XML declaration");
    return -1;
  }
  const char quote = *at_++;
  const char* const from = at_;
  while (at_ != end() && *at_ != quote && *at_ != '<' && *at_ != '>') ++at_;
  if (at_ == end() || *at_ != quote) {
    Fail(from, "the value of \"" + std::string(name) + "\" in the XML declaration is not closed");
    return -1;
  }
  value = std::string_view(from, at_ - from);
  ++at_;
  return 1;
}

bool XmlReader::ReadXmlDeclaration() {
  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, in that order.
  at_ += 5;
  const char* named_at = at_;  // where the last of them was named
  const auto pseudo = [&](std::string_view name, std::string_view& value) {
    return ReadPseudoAttribute(name, value, named_at);
  };
  std::string_view version, encoding, standalone;
  const int has_version = pseudo("version", version);
  if (has_version < 0) return false;
  // "1.0" and "1.1" pass, "1." and "2.0" do not. An absent version leaves the view empty and fails
  // here as well.
  const bool digits = version.size() > 2 && version.starts_with("1.") &&
                      version.substr(2).find_first_not_of("0123456789") == std::string_view::npos;
  if (has_version == 0 || !digits) {
    Fail(named_at, "the XML declaration needs version=\"1.0\" first");
    return false;
  }
  const int has_encoding = pseudo("encoding", encoding);
  if (has_encoding < 0) return false;
  if (has_encoding > 0) {
    const bool name = !encoding.empty() && IsAsciiNameStart(encoding[0]) && encoding[0] != '_' &&
                      encoding[0] != ':' &&
                      encoding.find_first_not_of(
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                          "XYZ0123456789._-") == std::string_view::npos;
    if (!name) {
      Fail(named_at, "the encoding in the XML declaration is not an encoding name");
      return false;
    }
    std::string folded;
    // Folds ASCII letters only, without the locale, so "utf-8" is compared as "UTF-8".
    for (const char c : encoding) folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // ASCII is a subset of UTF-8 and is checked as such. Any other name, such as "ISO-8859-1",
    // turns decoding off; with no encoding given, utf8_ keeps the value it had.
    utf8_ = folded == "UTF-8" || folded == "UTF8" || folded == "US-ASCII" || folded == "ASCII";
  }
  const int has_standalone = pseudo("standalone", standalone);
  if (has_standalone < 0) return false;
  if (has_standalone > 0 && standalone != "yes" && standalone != "no") {
    Fail(named_at, "standalone in the XML declaration is \"yes\" or \"no\"");
    return false;
  }
  SkipSpace();
  if (!StartsWith(at_, end(), "?>")) {
    Fail(at_, "expected \"?>\" to end the XML declaration");
    return false;
  }
  at_ += 2;
  return true;
}

platform::Result<XmlReader::Token> XmlReader::Prolog() {
  if (StartsWith(at_, end(), "\xEF\xBB\xBF")) at_ += 3;
  // The white space is part of the test because "<?xml-stylesheet" begins an ordinary instruction,
  // which Next must see untouched.
  if (StartsWith(at_, end(), "<?xml") && end() - at_ > 5 && IsSpace(at_[5])) {
    if (!ReadXmlDeclaration()) return std::unexpected(error_);
  }
  // This has to come before Next, which would otherwise find kStart and call Prolog again.
  place_ = Place::kProlog;
  return Next();
}

// Settles what the last token left to do before reading on. For "<a/>" the first call returns the
// start tag and sets pending_end_, the second returns the end tag and sets pop_pending_, and the
// third pops the element. If that was the root, open_ is now empty and place_ moves on to
// kAfterRoot.
platform::Result<XmlReader::Token> XmlReader::Next() {
  if (pop_pending_) {
    pop_pending_ = false;
    open_.pop_back();
    if (open_.empty()) place_ = Place::kAfterRoot;
  }
  if (pending_end_) {
    pending_end_ = false;
    pop_pending_ = true;
    // No end tag was read for an empty element, so its name comes from the stack.
    name_ = open_.back();
    return Token::kEndTag;
  }
  switch (place_) {
    case Place::kStart:
      return Prolog();
    case Place::kProlog:
      SkipSpace();
      if (at_ == end()) return Fail(at_, "the document has no element");
      if (StartsWith(at_, end(), "<!--")) return Comment();
      if (StartsWith(at_, end(), "<?")) return Instruction();
      if (StartsWith(at_, end(), "<!DOCTYPE")) {
        return Fail(at_, "a document type declaration is not read here");
      }
      if (*at_ == '<') {
        // An end tag or "<!" at this point also goes to StartTag, which refuses it because no name
        // follows the "<".
        place_ = Place::kContent;
        return StartTag();
      }
      return Fail(at_, "expected the first element");
    case Place::kContent:
      if (at_ == end()) {
        // open_ is not empty in kContent, since place_ changes as soon as the last element is
        // popped; back() relies on that here and in EndTag.
        return Fail(at_, "the document ends inside element \"" + std::string(open_.back()) + "\"");
      }
      return *at_ == '<' ? Markup() : Text();
    case Place::kAfterRoot:
      return AfterRoot();
    case Place::kDone:
      return Token::kEnd;
    case Place::kFailed:
      return std::unexpected(error_);
  }
  return Token::kEnd;
}

platform::Result<XmlReader::Token> XmlReader::AfterRoot() {
  SkipSpace();
  if (at_ == end()) {
    // From here on Next keeps returning kEnd.
    place_ = Place::kDone;
    return Token::kEnd;
  }
  if (StartsWith(at_, end(), "<!--")) return Comment();
  if (StartsWith(at_, end(), "<?")) return Instruction();
  return Fail(at_,
              "only comments, processing instructions and white space may follow the root "
              "element \"" +
                  std::string(root_) + "\"");
}

// The longer markers "<!--" and "<![CDATA[" must be tried before the plain "<!", which is an
// error. A lone "<" at the end of the document goes to StartTag, where ReadName reports it.
platform::Result<XmlReader::Token> XmlReader::Markup() {
  const char* const p = at_;
  if (end() - p >= 2 && p[1] == '/') return EndTag();
  if (StartsWith(p, end(), "<!--")) return Comment();
  if (StartsWith(p, end(), "<![CDATA[")) return CData();
  if (end() - p >= 2 && p[1] == '?') return Instruction();
  if (end() - p >= 2 && p[1] == '!') {
    return Fail(p, "\"<!\" begins neither a comment nor a CDATA section here");
  }
  return StartTag();
}

// The element goes onto open_ only once its whole tag has been read, so a failed tag leaves the
// stack as it was.
platform::Result<XmlReader::Token> XmlReader::StartTag() {
  const char* const tag = at_;
  ++at_;
  std::string_view name;
  if (!ReadName(name)) return std::unexpected(error_);
  // The attributes stay in place until the next start tag is read, also across text and end tags.
  attributes_.clear();
  for (;;) {
    const bool spaced = SkipSpace();
    if (at_ == end()) return Fail(tag, "the document ends inside this start tag");
    if (*at_ == '>') {
      ++at_;
      empty_element_ = false;
      break;
    }
    if (*at_ == '/') {
      if (end() - at_ < 2 || at_[1] != '>') return Fail(at_, "expected \"/>\"");
      at_ += 2;
      empty_element_ = true;
      pending_end_ = true;
      break;
    }
    // ">" and "/>" have been dealt with above, so an attribute comes next, and a=\"1\"b=\"2\"
    // without a space between is refused.
    if (!spaced) return Fail(at_, "expected white space, \">\" or \"/>\"");
    Attribute attribute{};
    const char* const attribute_at = at_;
    if (!ReadName(attribute.name)) {
      // Replaces the general message of ReadName with one that lists all that may stand here.
      return Fail(attribute_at, "expected an attribute name, \">\" or \"/>\"");
    }
    SkipSpace();
    if (at_ == end() || *at_ != '=') {
      return Fail(at_, "expected \"=\" after attribute \"" + std::string(attribute.name) + "\"");
    }
    ++at_;
    SkipSpace();
    if (at_ == end() || (*at_ != '"' && *at_ != '\'')) {
      return Fail(at_,
                  "expected the quoted value of attribute \"" + std::string(attribute.name) + "\"");
    }
    if (!ReadAttributeValue(attribute)) return std::unexpected(error_);
    // Names are compared as written, prefix included. Each new attribute is checked against all
    // earlier ones, so the work grows with the square of their number.
    for (const Attribute& earlier : attributes_) {
      if (earlier.name == attribute.name) {
        return Fail(attribute_at, "attribute \"" + std::string(attribute.name) +
                                      "\" is given twice in element \"" + std::string(name) + "\"");
      }
    }
    attributes_.push_back(attribute);
  }
  // AfterRoot names the root in its error, when open_ is already empty.
  if (open_.empty()) root_ = name;
  open_.push_back(name);
  name_ = name;
  return Token::kStartTag;
}

platform::Result<XmlReader::Token> XmlReader::EndTag() {
  const char* const tag = at_;
  at_ += 2;
  std::string_view name;
  if (!ReadName(name)) return std::unexpected(error_);
  SkipSpace();
  if (at_ == end() || *at_ != '>') return Fail(at_, "expected \">\" to end the end tag");
  ++at_;
  if (name != open_.back()) {
    return Fail(tag, "end tag \"" + std::string(name) + "\" does not match start tag \"" +
                         std::string(open_.back()) + "\"");
  }
  name_ = name;
  // The pop is left to Next, so the element is still on open_ while the caller handles this token.
  pop_pending_ = true;
  return Token::kEndTag;
}

platform::Result<XmlReader::Token> XmlReader::Comment() {
  const char* const from = at_;
  // Starting after the whole "<!--" means that its dashes cannot also close the comment: "<!-->"
  // is still open.
  const char* p = at_ + 4;
  for (;;) {
    while (p != end() && *p != '-' && static_cast<unsigned char>(*p) >= 0x20 &&
           static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    }
    if (p == end()) return Fail(from, "the document ends inside this comment");
    if (*p != '-') {
      if (!ReadOtherCharacter(p)) return std::unexpected(error_);
      continue;
    }
    if (end() - p >= 2 && p[1] == '-') {
      // "--" may only be the start of "-->", so a comment that ends in "--->" is an error.
      if (end() - p >= 3 && p[2] == '>') break;
      return Fail(p, "\"--\" inside a comment");
    }
    ++p;
  }
  at_ = p + 3;
  // The view includes the "<!--" and "-->", whereas CData leaves its markers out.
  raw_ = std::string_view(from, at_ - from);
  return Token::kComment;
}

platform::Result<XmlReader::Token> XmlReader::CData() {
  const char* const from = at_;
  const char* const content = at_ + 9;
  const char* p = content;
  for (;;) {
    while (p != end() && *p != ']' && static_cast<unsigned char>(*p) >= 0x20 &&
           static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    }
    if (p == end()) return Fail(from, "the document ends inside this CDATA section");
    if (*p != ']') {
      if (!ReadOtherCharacter(p)) return std::unexpected(error_);
      continue;
    }
    if (StartsWith(p, end(), "]]>")) break;
    // Moving on by one byte finds the end in "]]]>" too: the first "]" belongs to the content and
    // the other two close the section.
    ++p;
  }
  raw_ = std::string_view(content, p - content);
  at_ = p + 3;
  return Token::kCData;
}

platform::Result<XmlReader::Token> XmlReader::Instruction() {
  const char* const from = at_;
  at_ += 2;
  std::string_view target;
  if (!ReadName(target)) return std::unexpected(error_);
  // Setting bit 0x20 makes ASCII capitals small, so "XML" is refused too. A declaration with white
  // space in front of it also ends up here, because Prolog looks for it only at the start.
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
      (target[2] | 0x20) == 'l') {
    return Fail(from,
                "the XML declaration may only stand at the very start, and \"xml\" names no "
                "other processing instruction");
  }
  const char* p = at_;
  if (!StartsWith(p, end(), "?>")) {
    if (p == end() || !IsSpace(*p)) return Fail(p, "expected white space or \"?>\"");
    for (;;) {
      while (p != end() && *p != '?' && static_cast<unsigned char>(*p) >= 0x20 &&
             static_cast<unsigned char>(*p) < 0x80) {
        ++p;
      }
      if (p == end()) return Fail(from, "the document ends inside this processing instruction");
      if (*p != '?') {
        if (!ReadOtherCharacter(p)) return std::unexpected(error_);
        continue;
      }
      if (StartsWith(p, end(), "?>")) break;
      // A "?" not followed by ">" is content, as in "<?a b?c?>".
      ++p;
    }
  }
  at_ = p + 2;
  raw_ = std::string_view(from, at_ - from);
  return Token::kProcessingInstruction;
}

// Runs up to the next "<" or the end of the document. The end is no error here; the next call of
// Next reports the element left open. Next calls this only when another character than "<" is at
// at_, so the text is not empty.
platform::Result<XmlReader::Token> XmlReader::Text() {
  const char* const from = at_;
  const char* p = at_;
  bool plain = true;
  for (;;) {
    for (; end() - p >= static_cast<ptrdiff_t>(kBlock); p += kBlock) {
      const Block b = Load(p);
      // Newline and tab are masked out because they stay as they are in text, while "\r" remains a
      // hit so that `plain` can be cleared.
      const uint32_t special = Mask(b, '<') | Mask(b, '&') | Mask(b, ']') |
                               (MaskOther(b) & ~(Mask(b, '\n') | Mask(b, '\t')));
      if (special != 0) {
        p += std::countr_zero(special);
        break;
      }
    }
    while (p != end()) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '<' || c == '&' || c == ']' || ((c < 0x20 || c >= 0x80) && c != '\n' && c != '\t')) {
        break;
      }
      ++p;
    }
    if (p == end() || *p == '<') break;
    if (*p == '&') {
      plain = false;
      if (!ReadReference(p)) return std::unexpected(error_);
      continue;
    }
    if (*p == ']') {
      if (StartsWith(p, end(), "]]>")) return Fail(p, "\"]]>\" outside a CDATA section");
      // Only one byte is passed, so "]]]>" is still caught at its second "]".
      ++p;
      continue;
    }
    // AppendDecoded turns a carriage return into a newline, so the raw text is not the value.
    if (*p == '\r') plain = false;
    if (!ReadOtherCharacter(p)) return std::unexpected(error_);
  }
  raw_ = std::string_view(from, p - from);
  plain_ = plain;
  at_ = p;
  return Token::kText;
}

// Counts from the "&" through the ";". Without a ";" the rest of the text is taken, which keeps
// the caller's index in range.
size_t ReferenceSize(std::string_view raw) {
  const size_t semicolon = raw.find(';');
  return semicolon == std::string_view::npos ? raw.size() : semicolon + 1;
}

// Appends to `out` without clearing it. `raw` has to be text whose references ReadReference has
// accepted, since a result of -1 or 0 from the lookups is not tested here. As text, "a&lt;b"
// followed by "\r\n" gives "a<b" and one newline.
void AppendDecoded(std::string_view raw, bool attribute, std::string& out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const size_t size = ReferenceSize(raw.substr(i));
      const std::string_view ref = raw.substr(i, size);
      if (ref.size() > 2 && ref[1] == '#') {
        platform::AppendUtf8(out, static_cast<uint32_t>(CharacterReference(ref)));
      } else {
        out += PredefinedEntity(ref.substr(1, ref.size() - 2));
      }
      // The loop's own ++i adds the last byte: for "&lt;" the size is 4, so i moves by 3 here and
      // by 1 there.
      i += size - 1;
    } else if (c == '\r') {
      // "\r\n" is one line break and gives one character. A carriage return written as "&#13;"
      // takes the branch above and is kept.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\t' || c == '\n')) {
      out += ' ';
    } else {
      out += c;
    }
  }
}

}  // namespace playlist
