// Checks the DASH manifest reader and rewrite against libxml2 as the
// reference. The input's first byte chooses: an even one makes a manifest out
// of the rest (elements, attributes, texts, references, comments, CDATA, now
// and then a fault), an odd one takes the rest as the body. On a made
// manifest the reader and libxml2 must agree on whether it is well-formed and
// on its addresses (element or attribute, and value); on any body the reader
// takes, the rewrite must change the bytes of its addresses alone, and what
// libxml2 reads back from it must be the rewritten addresses, well-formed.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input_bytes.h"
#include "playlist/dash_manifest.h"
#include "playlist/rewrite_options.h"

namespace {

using Bytes = fuzz::InputBytes;

constexpr const char* kElements[] = {"BaseURL",        "Location",      "Period", "SegmentURL",
                                     "Initialization", "AdaptationSet", "X",      "baseURL"};
constexpr const char* kAttributes[] = {"media",      "index",   "initialization", "sourceURL",
                                       "xlink:href", "id",      "mediaRange",     "href",
                                       "xl:href",    "o:media", "m:media"};
// Element prefixes: none (no namespace, still the manifest's), the one bound
// to the manifest's namespace by a made root, one bound to another, none bound.
constexpr const char* kPrefixes[] = {"", "", "", "m:", "o:", "u:"};
// Pieces of values and texts: addresses and what makes them hard to read.
constexpr const char* kPieces[] = {
    "http://", "https://", "HTTP://", "cdn1", "u@cdn2:8080", "[::1]",  "/",     "seg/1.m4s",
    "?x=1",    "&amp;",    "&lt;",    "&gt;", "&quot;",      "&apos;", "&#47;", "&#x68;",
    "&#233;",  "\xC3\xA9", " ",       "\t",   "\n",          "\r\n",   "\r",    "$Number$",
    "]",       ">",        "'",       "\"",   "-",           ""};
// What only a text may hold, and faults for either parser to find.
constexpr const char* kTextOnly[] = {"<!-- c -->",   "<![CDATA[http://cdn3/a]]>",
                                     "<![CDATA[]]>", "<?pi x?>",
                                     "<!---->",      "<![CDATA[\r\n]]]]>"};
constexpr const char* kFaults[] = {"&",       "<",    "]]>",  "<!-- a -- b -->",         "&nbsp;",
                                   "&#0;",    "\x01", "</Y>", "<?xml version=\"1.0\"?>", "\xC3",
                                   "&#xD800;"};

void Value(Bytes& in, std::string& out, char quote, bool text) {
  for (int n = in.Next() % 6; n > 0; --n) {
    const uint8_t choice = in.Next();
    if (choice < 8) {
      out += in.Pick(kFaults);
    } else if (text && choice < 40) {
      out += in.Pick(kTextOnly);
    } else {
      std::string piece = in.Pick(kPieces);
      if (!text && piece.size() == 1 && piece[0] == quote) piece = "&quot;";
      out += piece;
    }
  }
}

void Element(Bytes& in, std::string& out, int depth) {
  const std::string name = depth == 0 ? (in.Next() % 2 ? "MPD" : "m:MPD")
                                      : in.Pick(kPrefixes) + std::string(in.Pick(kElements));
  out += "<" + name;
  if (depth == 0) {
    out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    if (in.Next() % 2) out += " xmlns:m=\"urn:mpeg:dash:schema:mpd:2011\"";
    if (in.Next() % 2) out += " xmlns:xl=\"http://www.w3.org/1999/xlink\"";
    if (in.Next() % 2) out += " xmlns:o=\"urn:other\"";
  }
  for (int n = in.Next() % 4; n > 0; --n) {
    const char quote = in.Next() % 2 ? '"' : '\'';
    out += in.Next() % 5 == 0 ? "\n  " : " ";
    out += in.Pick(kAttributes);
    out += "=";
    out += quote;
    Value(in, out, quote, false);
    out += quote;
  }
  if (in.Next() % 4 == 0) {
    out += "/>";
    return;
  }
  out += ">";
  for (int n = in.Next() % 4; n > 0 && !in.empty(); --n) {
    if (depth < 4 && in.Next() % 3 == 0) {
      Element(in, out, depth + 1);
    } else {
      Value(in, out, 0, true);
    }
  }
  out += "</" + name + ">";
}

// The prologs; those from kInternalSubset on declare entities, which the
// reader refuses and libxml2 reads.
constexpr const char* kPrologs[] = {"",
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                                    "<?xml version='1.0'?>",
                                    "\xEF\xBB\xBF<!-- x -->\n",
                                    " \n",
                                    "<!DOCTYPE MPD>\n",
                                    "<?xml version=\"1.0\"?>\n<!DOCTYPE m:MPD>",
                                    "<!DOCTYPE MPD [ <!ENTITY e \"http://cdn1\"> ]>",
                                    "<!DOCTYPE MPD [\n]>\n"};
constexpr size_t kInternalSubset = 7;

std::string Manifest(Bytes& in, bool& internal_subset) {
  const size_t prolog = in.Next() % std::size(kPrologs);
  internal_subset = prolog >= kInternalSubset;
  std::string out = kPrologs[prolog];
  Element(in, out, 0);
  if (in.Next() % 8 == 0) out += in.Pick(kFaults);
  out += "\n";
  return out;
}

// An address as both readers name it.
struct Address {
  std::string where;  // "element" or "element@attribute"
  std::string value;
  bool operator==(const Address&) const = default;
};

std::string_view Trimmed(std::string_view v) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return v;
}

std::string Text(const xmlChar* text) {
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  return ns != nullptr && ns->prefix != nullptr ? Text(ns->prefix) + ":" + Text(name) : Text(name);
}

std::string Space(const xmlNs* ns) { return ns == nullptr ? "" : Text(ns->href); }

// The addresses as the rewrite defines them, read from libxml2's tree, in
// document order; texts that are empty are left out, since libxml2 cannot
// tell <BaseURL/> from <BaseURL></BaseURL>.
void Reference(const xmlNode* node, std::vector<Address>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string space = Space(node->ns);
    if (!space.empty() && space != "urn:mpeg:dash:schema:mpd:2011") {
      Reference(node->children, out);
      continue;
    }
    const std::string element = Text(node->name);
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
      const std::string name = QualifiedName(attr->name, attr->ns);
      const std::string local = Text(attr->name);
      const bool address =
          attr->ns == nullptr
              ? local == "media" || local == "index" || local == "initialization" ||
                    local == "sourceURL"
              : Space(attr->ns) == "http://www.w3.org/1999/xlink" && local == "href";
      if (!address) continue;
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attr));
      out.push_back({element + "@" + name, std::string(Trimmed(Text(value)))});
      xmlFree(value);
    }
    if (element == "BaseURL" || element == "Location") {
      std::string text;
      bool holds_element = false;
      for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) holds_element = true;
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
          text += Text(child->content);
        }
      }
      if (!holds_element && !Trimmed(text).empty()) {
        out.push_back({element, std::string(Trimmed(text))});
      }
    }
    Reference(node->children, out);
  }
}

// Whether libxml2 found a namespace fault (a prefix bound to nothing, two
// names the same once resolved), which it only warns of and XML forbids.
bool namespace_fault = false;

void OnError(void*, xmlError* error) {
  if (error->domain == XML_FROM_NAMESPACE && error->level >= XML_ERR_ERROR) namespace_fault = true;
}

// What libxml2 reads of `body`: false when it is not well-formed, with
// namespaces.
bool ReferenceRead(const std::string& body, std::vector<Address>& addresses) {
  namespace_fault = false;
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "manifest.mpd", nullptr,
                                XML_PARSE_NONET);
  if (doc == nullptr) return false;
  if (namespace_fault) {
    xmlFreeDoc(doc);
    return false;
  }
  Reference(xmlDocGetRootElement(doc), addresses);
  xmlFreeDoc(doc);
  return true;
}

// What the reader finds, named as Reference names it.
bool OwnRead(std::string_view body, std::vector<Address>& addresses) {
  auto visited = playlist::VisitManifestAddresses(body, [&](const playlist::ManifestAddress& a) {
    if (a.attribute.empty() && a.value.empty()) return;
    std::string where(a.element);
    if (!a.attribute.empty()) where += "@" + std::string(a.attribute);
    addresses.push_back({where, std::string(a.value)});
  });
  return visited.has_value();
}

// A rewrite that puts what needs escaping everywhere: the middle third of
// each value gives way to it.
bool Odd(const playlist::ManifestAddress& address, std::string& rewritten) {
  const std::string_view v = address.value;
  // Cut between characters, so that what is meant stays UTF-8.
  const auto boundary = [&](size_t at) {
    while (at > 0 && at < v.size() && (static_cast<unsigned char>(v[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  rewritten.assign(v.substr(0, boundary(v.size() / 3)));
  rewritten += "a&b<c>d\"e'f]]>g";
  rewritten.append(v.substr(std::max(boundary(v.size() / 2), boundary(v.size() / 3))));
  return true;
}

void CheckRewrite(const std::string& body, const playlist::AddressRewrite& rewrite,
                  bool reference_reads) {
  auto rewritten = playlist::RewriteManifest(body, rewrite, SIZE_MAX);
  if (!rewritten) std::abort();  // the reader took it a moment ago
  if (rewritten->shown.size() != rewritten->addresses_changed) std::abort();
  if (rewritten->addresses_changed == 0) {
    if (!rewritten->body.empty()) std::abort();
    return;
  }
  // Every byte outside what the addresses had written stays.
  std::string rebuilt;
  const char* at = body.data();
  for (const playlist::RewrittenLine& change : rewritten->shown) {
    if (change.before.data() < at) std::abort();
    rebuilt.append(at, change.before.data());
    rebuilt += change.after;
    at = change.before.data() + change.before.size();
  }
  rebuilt.append(at, body.data() + body.size());
  if (rebuilt != rewritten->body) std::abort();

  // The rewritten addresses, as meant, are what a reader now finds.
  std::vector<Address> expected;
  auto visited = playlist::VisitManifestAddresses(body, [&](const playlist::ManifestAddress& a) {
    std::string value;
    if (!rewrite(a, value)) value = a.value;
    // A rewrite may leave white space at an end, which a reader then trims.
    value = Trimmed(value);
    if (a.attribute.empty() && value.empty()) return;
    std::string where(a.element);
    if (!a.attribute.empty()) where += "@" + std::string(a.attribute);
    expected.push_back({where, value});
  });
  if (!visited) std::abort();
  std::vector<Address> own;
  if (!OwnRead(rewritten->body, own) || own != expected) std::abort();
  if (reference_reads) {
    std::vector<Address> reference;
    if (!ReferenceRead(rewritten->body, reference) || reference != expected) std::abort();
  }
}

void Quiet(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
  xmlSetStructuredErrorFunc(nullptr, OnError);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const uint8_t mode = in.Next();
  const bool made = mode % 2 == 0;
  bool internal_subset = false;
  const std::string body =
      made ? Manifest(in, internal_subset)
           : std::string(reinterpret_cast<const char*>(data) + (size > 0), size - (size > 0));
  std::vector<Address> own, reference;
  const bool own_reads = OwnRead(body, own);
  const bool reference_reads = ReferenceRead(body, reference);
  // Made manifests hold nothing on which the two may rightly differ (no
  // names beyond ASCII), but for entities declared in them, which the reader
  // refuses whatever libxml2 makes of them.
  if (made && internal_subset && own_reads) std::abort();
  if (made && !internal_subset &&
      (own_reads != reference_reads || (own_reads && own != reference))) {
    std::abort();
  }
  if (!own_reads) return 0;
  // What libxml2 reads back is a reference only where it read the same here.
  const bool agree = reference_reads && own == reference;

  playlist::RewriteOptions line_rule;
  playlist::RewriteOptions replacing;
  replacing.schemes = {true, true};
  replacing.replacement = "https://n.example.net/v";
  CheckRewrite(body, playlist::LineRuleRewrite(line_rule), agree);
  CheckRewrite(body, playlist::LineRuleRewrite(replacing), agree);
  CheckRewrite(body, Odd, agree);
  return 0;
}
