#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace playlist {

// The schemes whose lines (and, with tags, URI values) are rewritten.
struct Schemes {
  bool http = true;
  bool https = false;
  bool operator==(const Schemes&) const = default;
};

// One --host pattern: a host glob in which "*" stands for any run of bytes
// (none included), matched without regard to ASCII letter case, and an
// optional port that must then be the line's port exactly.
// Made by ParseHostPattern.
struct HostPattern {
  std::string text;  // as the operator wrote it
  std::string host;  // the glob, in lower case
  std::string port;  // digits; empty: any port, or none
  // `host` cut at each "*": a host matches when it begins with the first piece,
  // ends with the last and holds the others in order between them. A single
  // piece: no "*", the host must be that piece.
  std::vector<std::string> pieces;
  bool operator==(const HostPattern&) const = default;
};

// How lines are rewritten. The defaults are today's rewrite: "http://" and
// the host removed from lines that begin with it, tags left alone.
struct RewriteOptions {
  Schemes schemes;
  std::vector<HostPattern> hosts;  // empty: every host
  std::string replacement;         // put where the removed part was; empty: nothing
  bool tags = false;               // also rewrite URI="..." attributes of #EXT lines
  // Each address made relative to the playlist's own: not with `replacement`.
  bool relative = false;

  // Whether these are the defaults, for which StripHostsInPlace is the rewrite.
  bool IsDefault() const { return *this == RewriteOptions(); }
  bool operator==(const RewriteOptions&) const = default;
};

// The value of --schemes: "http", "https" or both, comma-separated, in any
// order. Errors read `option "--schemes" needs ...`.
[[nodiscard]] platform::Result<Schemes> ParseSchemes(std::string_view list);

// The value of one --host: HOST or HOST:PORT, where HOST may hold "*" and
// PORT is digits ("*.example.com", "cdn1:8080", "[::1]:80", "*:8080"). An
// empty pattern, a port that is not digits, or a scheme, path, user name,
// blank, control byte, "?", "#", "," or '"' is an error.
[[nodiscard]] platform::Result<HostPattern> ParseHostPattern(std::string_view pattern);

// The value of --replace-with: "http://" or "https://" and a host, or "//" and
// a host, each with an optional ":PORT" and "/PATH". Returned unchanged when
// valid. Another scheme, no host, a port that is not digits, a user name, a
// final "/", a blank, a control byte, "?", "#" or '"' is an error.
[[nodiscard]] platform::Result<std::string> ParseReplacement(std::string_view prefix);

// An authority ("host", "host:port", "[::1]:80") split at its port: the port
// begins after the last ":" that no "]" follows, so that the colons of an IPv6
// literal are never taken for one. `port` is empty when there is none.
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};
HostAndPort SplitPort(std::string_view authority);

// Whether `host` and `port`, as read from a line ("" when it has none), match
// `pattern`.
bool HostMatches(const HostPattern& pattern, std::string_view host, std::string_view port);

// The options as they would be written on a command line, the defaults left
// out, in a fixed order: "--schemes http,https --host *.example.com
// --replace-with https://new.example.net --relative --tags"; empty for the
// defaults. For telling two runs' options apart.
std::string RewriteOptionsText(const RewriteOptions& options);

}  // namespace playlist
