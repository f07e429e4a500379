#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace playlist {

// A pull reader of one XML document held in memory, for rewriting parts of it
// in place: every token it hands out points into the document, so that a
// caller knows the exact bytes of each name, attribute value and run of text
// and can leave every other byte as it stands. It checks that the document is
// well-formed as it goes (tags, names, attributes given once, references,
// characters, comments, CDATA sections, processing instructions, the XML
// declaration), and the first fault ends the read with an error whose text
// begins "line L, column C: " (columns count characters from 1).
//
// It reads no document type declaration, so only the five predefined entities
// exist; a document that has one is refused. Bytes from 0x80 on are checked as
// UTF-8 unless the XML declaration names another encoding, in which case they
// are taken as they are. Namespaces are not interpreted: "xlink:href" is a
// name like any other.
//
// Libxml2's reader and expat were weighed for this and left: neither tells
// where an attribute's value lies in the document (libxml2 gives offsets of
// nodes at most; expat the start of a start tag alone), and both decode every
// value, which costs more than the rewrite of a big manifest may.
class XmlReader {
 public:
  enum class Token {
    kStartTag,  // name(), attributes(), empty_element()
    kEndTag,    // name(); also handed out right after the start tag of an empty element
    kText,      // raw(): character data between markup, references not decoded
    kCData,     // raw(): the content of a CDATA section, without its delimiters
    kComment,   // raw(): the whole comment
    kProcessingInstruction,  // raw(): the whole instruction (the XML declaration is not one)
    kEnd,                    // the document is over, and well-formed
  };

  struct Attribute {
    std::string_view name;
    std::string_view raw;  // the value between its quotes, as written
    char quote;            // '"' or '\''
    // No reference, TAB, LF or CR in it: the value means exactly `raw`.
    bool plain;
  };

  explicit XmlReader(std::string_view document) : doc_(document), at_(document.data()) {}

  // The next token; an error when the document is not well-formed from the
  // end of the last token on. After kEnd or an error, it returns the same
  // again.
  [[nodiscard]] platform::Result<Token> Next();

  std::string_view name() const { return name_; }
  const std::vector<Attribute>& attributes() const { return attributes_; }
  bool empty_element() const { return empty_element_; }
  std::string_view raw() const { return raw_; }
  // Just after the last token (for kStartTag, after its ">").
  const char* position() const { return at_; }
  // For kText: no reference and no CR in it, so it means exactly raw().
  bool plain() const { return plain_; }
  // The open elements, the root first (during kEndTag, the closed one is
  // still there).
  size_t depth() const { return open_.size(); }

 private:
  // An error at `at` (a byte of the document) in this reader's form.
  platform::Error ErrorAt(const char* at, std::string_view what) const;
  platform::Result<Token> Fail(const char* at, std::string_view what);
  platform::Result<Token> Prolog();
  platform::Result<Token> Markup();
  platform::Result<Token> StartTag();
  platform::Result<Token> EndTag();
  platform::Result<Token> Comment();
  platform::Result<Token> CData();
  platform::Result<Token> Instruction();
  platform::Result<Token> Text();
  platform::Result<Token> AfterRoot();
  // The end of the name that begins at `p`; `p` when none does.
  const char* NameEnd(const char* p) const;
  // Reads a name at at_; false (with error_ set) when there is none.
  bool ReadName(std::string_view& name);
  bool ReadAttributeValue(Attribute& attribute);
  bool ReadReference(const char*& p);
  bool ReadXmlDeclaration();
  int ReadPseudoAttribute(std::string_view name, std::string_view& value, const char*& named_at);
  // Checks the character at `p` that is not plain ASCII (a control byte or
  // one from 0x80 on) and moves past it; false (with error_ set) when it is
  // not allowed.
  bool ReadOtherCharacter(const char*& p);
  // Skips ASCII white space; whether there was any.
  bool SkipSpace();
  const char* end() const { return doc_.data() + doc_.size(); }

  enum class Place { kStart, kProlog, kContent, kAfterRoot, kDone, kFailed };

  std::string_view doc_;
  const char* at_;
  Place place_ = Place::kStart;
  bool utf8_ = true;
  bool pending_end_ = false;  // an empty element's end tag is due
  bool pop_pending_ = false;  // the element of the last end tag is still open
  std::string_view root_;
  std::vector<std::string_view> open_;
  std::string_view name_;
  std::vector<Attribute> attributes_;
  bool empty_element_ = false;
  std::string_view raw_;
  bool plain_ = true;
  platform::Error error_;
};

// What a reference or text means: appends the characters that `raw` (an
// attribute's value, or character data, from a well-formed document) stands
// for to `out`, references replaced, and, for an attribute, TAB, LF and CR
// (and CR LF) each made a blank; for text, CR and CR LF made LF.
void AppendDecoded(std::string_view raw, bool attribute, std::string& out);

// The size of the reference that begins at raw[0] ('&'), up to its ";".
size_t ReferenceSize(std::string_view raw);

}  // namespace playlist
