#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/xml_parser.h"
#include "playlist/rewrite_options.h"
#include "playlist/rewrite_with_options.h"

namespace playlist {

// Whether `body` is a DASH manifest: its first element, after an optional
// UTF-8 byte order mark, XML declaration, comments, processing instructions
// and white space, is MPD, with a namespace prefix or without, or its
// document type declaration names MPD. Says nothing of whether the rest is
// well-formed, which is for the rewrite to say.
bool IsDashManifest(std::string_view body);

// An element of the manifest's own: in its namespace, or in none, as
// manifests written without xmlns have them.
bool IsManifestElement(const platform::XmlName& name);

// One address of a manifest: the text of a BaseURL or Location element, or
// the value of a media, initialization, index, sourceURL or xlink:href
// attribute of any element. An element that holds another element holds no
// address in its text, and neither does an empty element such as <BaseURL/>.
struct ManifestAddress {
  std::string_view element;    // the element that holds it
  std::string_view attribute;  // the attribute that holds it; empty: the element's text
  // What it means (references replaced, line ends and, in an attribute, TAB
  // and LF as XML reads them; comments and CDATA markup in a text left out),
  // without the white space around it.
  std::string_view value;
  // How it stands in the body, from its first character to its last.
  std::string_view written;
  // What a relative address is resolved against: for each enclosing element
  // with a BaseURL child seen so far, the value of its first, outermost first
  // (players use the first of several). A BaseURL after the first of its
  // element is another choice beside it, not resolved against it: it has the
  // same bases as the first. A Location has none: players resolve it against
  // the manifest's own address.
  std::span<const std::string> bases;
  // Where each of `bases` stands in the body: two BaseURLs of the same text
  // at different places are different bases.
  std::span<const size_t> base_places;
};

// Calls `visit` with each address of the manifest `body`, in the order of the
// body. An error when the body is not well-formed XML, whose text names where:
// "not well-formed XML at line 3, column 14: ...".
[[nodiscard]] platform::Status VisitManifestAddresses(
    std::string_view body, const std::function<void(const ManifestAddress&)>& visit);

// The rewrite of one address: true, with `rewritten` (which comes empty) set
// to the new address as it is meant, when it changes. Returning the address
// itself changes nothing.
using AddressRewrite = std::function<bool(const ManifestAddress& address, std::string& rewritten)>;

// The rewrite of a playlist line under `options` (which must outlive it),
// applied to an address as though it were a line of its own, without its
// line end, keeping what it names (RewriteAddress): <BaseURL>http://cdn1/a/</BaseURL>
// becomes <BaseURL>/a/</BaseURL> and <BaseURL>http://cdn1</BaseURL>
// <BaseURL>/</BaseURL> under the default options. Not for `relative`, whose references depend on
// the bases around an address: see RelativeManifestRewrite.
AddressRewrite LineRuleRewrite(const RewriteOptions& options);

struct ManifestRewrite {
  std::string body;  // the manifest with its addresses rewritten; empty when none changed
  size_t addresses_changed = 0;
  // The first of the changed addresses, each as written before (pointing into
  // the body) and after.
  std::vector<RewrittenLine> shown;
};

// The manifest `body` with each address that `rewrite` changes written anew,
// and every other byte as it stands. Only the part of an address that
// changes is written: the characters before and after it, up to the first
// and from the last that differ, keep their bytes (references, comments,
// CDATA markup). What is written is escaped as its place needs: "&amp;" and
// "&lt;" (and the value's own quote) in an attribute or a text; in a CDATA
// section, as it stands, or, when it holds "]", ">" or CR, as a text between
// the section's end and a new one's start. Keeps the first `show` changes in `shown`. The same
// error as VisitManifestAddresses when the body is not well-formed.
[[nodiscard]] platform::Result<ManifestRewrite> RewriteManifest(std::string_view body,
                                                                const AddressRewrite& rewrite,
                                                                size_t show = 0);

}  // namespace playlist
