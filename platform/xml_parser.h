#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

struct XML_ParserStruct;

namespace platform {

// The XML namespaces that readers of this tool match names in.
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

// An element or attribute name as the parser resolved it: the namespace it is
// bound to ("" for none), its local part, and the prefix it was written with
// ("" for none). "<mpd:MPD xmlns:mpd='urn:x'>" is {"urn:x", "MPD", "mpd"}.
struct XmlName {
  std::string_view space;
  std::string_view local;
  std::string_view prefix;
};

// What a document holds, handed over in document order by XmlParser::Parse.
// During each call the parser's span() is the bytes of the document that the
// event came from.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // `attributes` alternates names (as Name() reads them) and values, as XML
  // means them (references replaced, white space normalized), and ends with a
  // null; the namespace declarations (xmlns, xmlns:p) are not among them. The
  // rest keep the order of the start tag.
  virtual void StartElement(const XmlName& name, const char** attributes) = 0;
  virtual void EndElement(const XmlName& name) = 0;
  // Character data, in pieces: a run of plain characters, one reference, one
  // line end (CR LF and CR mean LF). Inside a CDATA section too.
  virtual void Text(std::string_view text) { (void)text; }
  virtual void CDataStart() {}
  virtual void CDataEnd() {}
};

// A reader of whole XML documents on expat, with namespaces resolved. It
// refuses a document type declaration with an internal subset (entity
// declarations could make any text mean something else, and expand without
// bound), reads a plain one such as <!DOCTYPE MPD>, loads nothing from
// outside, and fails on a reference to an entity it does not know. Every
// failure reads "line L, column C: " and what is wrong (columns count
// characters from 1). A document in UTF-16 is refused: every span of it
// would hold other bytes than its events.
class XmlParser {
 public:
  XmlParser();
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Reads `document` to its end, handing each event to `events`.
  [[nodiscard]] Status Parse(std::string_view document, XmlEvents& events);

  // During an event: where its bytes begin in the document, and how many there
  // are (a start tag whole, attributes and all; none for the end of an empty
  // element such as <a/>).
  size_t offset() const;
  size_t size() const;
  std::string_view span() const { return document_.substr(offset(), size()); }

  // Ends the parse from inside an event: Parse returns `what`, with the place
  // of the event before it.
  void Fail(std::string_view what);

  // The same without a text, for a caller that has no memory left to make
  // one: Parse fails, and the caller says why.
  void Stop() noexcept;

  // After a failed Parse: whether the document was refused (a declaration or
  // reference this reader does not follow, UTF-16, or Fail) rather than found
  // not well-formed by the parser.
  bool refused() const { return refused_; }

  // Whether the document is in UTF-8 (or US-ASCII): false when its XML
  // declaration names ISO-8859-1, whose bytes from 0x80 on each stand for a
  // character that events hand over in UTF-8. Known once the declaration has
  // been read, before the first element.
  bool utf8() const { return utf8_; }

  // Reads one name as the parser hands it to XmlEvents.
  static XmlName Name(const char* name);

 private:
  static void OnStart(void* self, const char* name, const char** attributes);
  static void OnEnd(void* self, const char* name);
  static void OnText(void* self, const char* text, int size);
  static void OnCDataStart(void* self);
  static void OnCDataEnd(void* self);
  static void OnDoctype(void* self, const char* name, const char* system, const char* pub,
                        int has_internal_subset);
  static void OnSkippedEntity(void* self, const char* name, int parameter);
  static void OnDeclaration(void* self, const char* version, const char* encoding, int standalone);

  Error Here(std::string_view what) const;

  XML_ParserStruct* parser_;
  XmlEvents* events_ = nullptr;
  std::string_view document_;
  std::string failure_;  // set by Fail
  bool failed_ = false;
  bool refused_ = false;
  bool utf8_ = true;
};

}  // namespace platform
