#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// An absolute or relative URL split as RFC 3986 reads it.
struct Url {
  std::string scheme;    // lower case; empty for a relative reference
  std::string userinfo;  // as written, escaped
  bool has_authority = false;
  std::string host;          // host[:port], as written
  std::string path;          // decoded: percent-escapes resolved
  std::string raw_path;      // as written (escaped); empty when the URL had no path
  bool force_query = false;  // a "?" stood in the URL, perhaps with nothing after it
  std::string raw_query;     // after "?", still escaped
  std::string fragment;      // after "#", as written

  // The path as it goes on the request line: the form it was written in,
  // with bytes that may not stand in a path percent-encoded.
  std::string EscapedPath() const;
  // Escaped path, then "?" and the raw query when there is one.
  std::string RequestTarget() const;
  // The whole URL without its fragment.
  std::string String() const;
  // As String(), with a password in the userinfo shown as "***": the form
  // that goes into messages.
  std::string Redacted() const;
  // Host without its port, and brackets of an IPv6 literal removed.
  std::string Hostname() const;
  // The port written in the authority, empty when none.
  std::string Port() const;
};

// Parses `text` as a URL reference. Errors read "parse " + text + ": " + reason.
[[nodiscard]] Result<Url> ParseUrl(std::string_view text);

// Resolves `reference` against `base` by RFC 3986's reference resolution
// (merge of paths, then remove_dot_segments).
Url ResolveReference(const Url& base, const Url& reference);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ and `keep`, with
// upper-case hexadecimal digits.
std::string PercentEncode(std::string_view bytes, std::string_view keep = "");

// RFC 3986's remove_dot_segments (5.2.4): `path`, which begins with "/",
// without its "." and ".." segments, as a reference's resolution leaves it.
std::string RemoveDotSegments(std::string_view path);

}  // namespace platform
