#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace storage::s3 {

// One element of an XML answer: its path of names from the root, joined with
// "/" ("ListBucketResult/Contents/Key"), and the character data directly
// inside it, decoded.
struct XmlElement {
  std::string path;
  std::string text;
};

// The elements of `document`, each as it closes, so that an element's
// children come before it. Read with expat. The error says whether the
// document is cut short ("cut short after N bytes") or not XML at all ("not
// XML: line L, column C: <expat's words>").
[[nodiscard]] platform::Result<std::vector<XmlElement>> ReadXmlElements(std::string_view document);

}  // namespace storage::s3
