/*
 * Feeds a document to expat in pieces and turns its C callbacks into calls on an XmlEvents object.
 * Parse registers the static handlers with the parser object as user data, which is how each gets
 * from `self` to events_. A handler that refuses the document goes through Fail, and an event's
 * receiver may call Fail or Stop; both set failed_ and stop expat, and Parse then returns the
 * recorded text in place of expat's own error. Nothing resets that state, so one object reads one
 * document.
 */
#include "platform/xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform {
namespace {

// Between a name's namespace, local part and prefix: a byte that UTF-8, which
// the parser hands everything in, never holds.
constexpr char kSeparator = '\xFF';

// Only `a` is folded, so `b` has to be given in upper case: "utf-8" matches "UTF-8".
bool EqualsFolded(const char* a, std::string_view b) {
  const size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

// When expat cannot allocate, parser_ is null; Parse reports that and the destructor skips it.
XmlParser::XmlParser() : parser_(XML_ParserCreateNS(nullptr, kSeparator)) {}

XmlParser::~XmlParser() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

// The views returned point into `name` and last no longer than it does.
XmlName XmlParser::Name(const char* name) {
  const std::string_view text(name);
  const size_t first = text.find(kSeparator);
  if (first == std::string_view::npos) return {{}, text, {}};
  const size_t second = text.find(kSeparator, first + 1);
  // With no second separator the length is far too large, and substr cuts it to the rest of the
  // text: the name has a namespace but no prefix.
  const std::string_view local = text.substr(first + 1, second - first - 1);
  const std::string_view prefix =
      second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
  return {text.substr(0, first), local, prefix};
}

size_t XmlParser::offset() const {
  // Expat gives a negative index when it has no position; the document's size then makes span()
  // empty instead of letting substr throw.
  const XML_Index index = XML_GetCurrentByteIndex(parser_);
  return index < 0 ? document_.size() : static_cast<size_t>(index);
}

size_t XmlParser::size() const {
  const int count = XML_GetCurrentByteCount(parser_);
  return count < 0 ? 0 : static_cast<size_t>(count);
}

void XmlParser::Fail(std::string_view what) {
  // Expat may still deliver some events after it is stopped, such as the end of an empty element,
  // so the first failure is the one kept.
  if (failed_) return;
  failed_ = true;
  refused_ = true;
  failure_ = Here(what).text;
  XML_StopParser(parser_, XML_FALSE);
}

void XmlParser::Stop() noexcept {
  failed_ = true;
  refused_ = true;
  // No string is built here, so failure_ stays empty unless Fail ran before.
  XML_StopParser(parser_, XML_FALSE);
}

Error XmlParser::Here(std::string_view what) const {
  return Error{"line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": " + std::string(what)};
}

void XmlParser::OnStart(void* self, const char* name, const char** attributes) {
  auto* parser = static_cast<XmlParser*>(self);
  parser->events_->StartElement(Name(name), attributes);
}

void XmlParser::OnEnd(void* self, const char* name) {
  static_cast<XmlParser*>(self)->events_->EndElement(Name(name));
}

void XmlParser::OnText(void* self, const char* text, int size) {
  static_cast<XmlParser*>(self)->events_->Text(std::string_view(text, static_cast<size_t>(size)));
}

void XmlParser::OnCDataStart(void* self) { static_cast<XmlParser*>(self)->events_->CDataStart(); }

void XmlParser::OnCDataEnd(void* self) { static_cast<XmlParser*>(self)->events_->CDataEnd(); }

void XmlParser::OnDoctype(void* self, const char*, const char*, const char*,
                          int has_internal_subset) {
  // Expat calls this before it reads the subset, so no entity declared there ever takes effect.
  if (has_internal_subset != 0) {
    static_cast<XmlParser*>(self)->Fail(
        "a document type declaration with an internal subset is not read (its entities "
        "could make any text mean something else)");
  }
}

// After a DOCTYPE that points to an outside subset, expat no longer treats an undeclared entity as
// an error but reports it here; without this handler the reference would vanish from the text.
void XmlParser::OnSkippedEntity(void* self, const char* name, int) {
  static_cast<XmlParser*>(self)->Fail("the entity \"&" + std::string(name) +
                                      ";\" is not defined here");
}

void XmlParser::OnDeclaration(void* self, const char*, const char* encoding, int) {
  auto* parser = static_cast<XmlParser*>(self);
  // The parser itself knows only UTF-8, UTF-16, ISO-8859-1 and US-ASCII, and
  // refuses every other name.
  parser->utf8_ =
      encoding == nullptr || EqualsFolded(encoding, "UTF-8") || EqualsFolded(encoding, "US-ASCII");
}

Status XmlParser::Parse(std::string_view document, XmlEvents& events) {
  if (parser_ == nullptr) {
    refused_ = true;
    return platform::Fail("out of memory for the XML parser");
  }
  const auto byte = [&](size_t i) { return i < document.size() ? document[i] : 'x'; };
  // Without a byte order mark, UTF-16 shows by a zero among its first two bytes: "<" is 3C 00 or
  // 00 3C.
  if ((byte(0) == '\xFE' && byte(1) == '\xFF') || (byte(0) == '\xFF' && byte(1) == '\xFE') ||
      (document.size() >= 2 && (byte(0) == '\0' || byte(1) == '\0'))) {
    refused_ = true;
    return platform::Fail("line 1, column 1: a document in UTF-16 is not read here");
  }
  events_ = &events;
  document_ = document;
  XML_SetUserData(parser_, this);
  XML_SetReturnNSTriplet(parser_, XML_TRUE);
  XML_SetElementHandler(parser_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetCdataSectionHandler(parser_, OnCDataStart, OnCDataEnd);
  XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
  XML_SetSkippedEntityHandler(parser_, OnSkippedEntity);
  XML_SetXmlDeclHandler(parser_, OnDeclaration);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  // The parser copies what it is given into a buffer of its own: in pieces,
  // that buffer holds one piece (or the longest token), not a second copy of
  // the whole document. Offsets still count from the document's start.
  constexpr size_t kPiece = size_t{1} << 20;
  size_t at = 0;
  // The body runs once even for an empty document, so that expat gets its final call and can
  // report that no element was found. A document of 2.5 MiB takes three calls, with `last` true in
  // the third.
  do {
    const size_t n = std::min(kPiece, document.size() - at);
    const bool last = at + n == document.size();
    if (XML_Parse(parser_, document.data() + at, static_cast<int>(n),
                  last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // This comes before expat's code is read, which after a stop says only that parsing was
      // aborted.
      if (failed_) return std::unexpected(Error{failure_});
      const XML_Error code = XML_GetErrorCode(parser_);
      // Running out of memory says nothing about the document's form, so it counts as refused, not
      // as malformed.
      refused_ = code == XML_ERROR_NO_MEMORY;
      return std::unexpected(Here(XML_ErrorString(code)));
    }
    at += n;
  } while (at < document.size());
  if (failed_) return std::unexpected(Error{failure_});
  return {};
}

}  // namespace platform
