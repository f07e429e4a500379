/*
 * Flattens an XML document into a list of elements with expat. Expat calls OnStart, OnText and
 * OnEnd as it reads, and they share one Reading: its path and two stacks describe the elements now
 * open, its list holds the closed ones. The list is handed out only when the whole document has
 * parsed.
 */
#include "storage/s3/xml_elements.h"

#include <expat.h>

#include <memory>

namespace storage::s3 {

namespace {

struct Reading {
  std::vector<XmlElement> elements;
  std::string path;
  std::vector<size_t> starts;  // where each open element's name begins in `path`
  std::vector<std::string> texts;
};

void OnStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* reading = static_cast<Reading*>(user);
  // The length is taken before the "/" is added, so that OnEnd's resize removes it too: inside
  // "A", opening "B" saves 1, and closing it cuts "A/B" back to "A".
  reading->starts.push_back(reading->path.size());
  if (!reading->path.empty()) reading->path += '/';
  reading->path += name;
  reading->texts.emplace_back();
}

void OnEnd(void* user, const XML_Char* /*name*/) {
  auto* reading = static_cast<Reading*>(user);
  reading->elements.push_back({reading->path, std::move(reading->texts.back())});
  reading->texts.pop_back();
  reading->path.resize(reading->starts.back());
  reading->starts.pop_back();
}

void OnText(void* user, const XML_Char* text, int length) {
  auto* reading = static_cast<Reading*>(user);
  // Expat may deliver one run of text in several pieces, hence the append to the innermost open
  // element.
  if (!reading->texts.empty()) reading->texts.back().append(text, static_cast<size_t>(length));
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

platform::Result<std::vector<XmlElement>> ReadXmlElements(std::string_view document) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return platform::Fail("xml: out of memory");
  Reading reading;
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  // Fed in two calls, so that a document that holds up to its last byte but
  // ends early tells itself apart from one that is not XML.
  const bool read = XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()),
                              /*isFinal=*/XML_FALSE) == XML_STATUS_OK;
  // An empty document passes the first call and fails here, as "cut short after 0 bytes".
  if (read && XML_Parse(parser.get(), "", 0, XML_TRUE) == XML_STATUS_OK) {
    return std::move(reading.elements);
  }
  if (read) return platform::Fail("cut short after " + std::to_string(document.size()) + " bytes");
  // Expat counts lines from 1 but columns from 0, hence the + 1.
  return platform::Fail("not XML: line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                        ", column " + std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) +
                        ": " + XML_ErrorString(XML_GetErrorCode(parser.get())));
}

}  // namespace storage::s3
