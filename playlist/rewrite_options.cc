/*
 * Checks the values of the rewrite's command-line options, matches a line's host against parsed
 * patterns, and writes a set of options back as text. The parsers return the finished value or an
 * error that quotes the operator's whole input. ParseHostPattern folds case and cuts at "*" once,
 * so HostMatches folds only the line's host and relies on the pieces being in lower case.
 * ParseHostPattern and ParseReplacement look for bad bytes before they call SplitPort, so that
 * such a byte is named instead of being blamed on the port.
 */
#include "playlist/rewrite_options.h"

#include <cstdint>
#include <cstring>

#include "platform/quoted_key.h"
#include "playlist/byte_block.h"

namespace playlist {
namespace {

// The cast matters where char is signed: 0xC3 would be -61 there, and pass as less than 0x20.
bool IsControl(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b < 0x20 || b == 0x7F;
}

// True for empty text as well, so callers test for an empty port first.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Folds ASCII only, whatever the locale. It must agree with Lower8, since the length of a name
// decides which of the two EqualFolded uses.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first byte of `text` that no host, port or path of an address we write
// may hold, with the reason; empty when there is none.
std::string ForbiddenByte(std::string_view text) {
  for (const char c : text) {
    if (c == ' ') return "it holds a blank";
    if (IsControl(c)) return "it holds a control byte";
    if (c == '?') return "it holds \"?\"";
    if (c == '#') return "it holds \"#\"";
    // A quote would end a tag's URI value early.
    if (c == '"') return "it holds a double quote";
  }
  return "";
}

constexpr std::string_view kHostForm =
    "option \"--host\" needs HOST or HOST:PORT, with * for any run of characters in HOST "
    "(as in *.example.com or cdn1:8080), not ";

constexpr std::string_view kPrefixForm =
    "option \"--replace-with\" needs http://HOST, https://HOST or //HOST (with an optional :PORT "
    "and /PATH), not ";

platform::Error HostError(std::string_view pattern, std::string_view reason) {
  std::string text = std::string(kHostForm) + platform::QuoteKey(pattern);
  if (!reason.empty()) text += ": " + std::string(reason);
  return platform::Error{std::move(text)};
}

platform::Error PrefixError(std::string_view prefix, std::string_view reason) {
  std::string text = std::string(kPrefixForm) + platform::QuoteKey(prefix);
  if (!reason.empty()) text += ": " + std::string(reason);
  return platform::Error{std::move(text)};
}

// Eight bytes with their ASCII capitals made small, all at once: a byte gets
// 0x20 when its low seven bits lie in "A".."Z" and its top bit is clear.
uint64_t Lower8(uint64_t x) {
  constexpr uint64_t kTop = 0x8080808080808080;
  const uint64_t low = x & ~kTop;
  // No sum carries into the next byte: 0x7F + 0x3F is 0xBE. For "Z", 0x5A + 0x3F = 0x99 sets the
  // top bit and 0x5A + 0x25 = 0x7F does not, so it is folded; "[" reaches 0x80 in the second sum
  // and drops out.
  const uint64_t from_a = low + 0x3F3F3F3F3F3F3F3F;   // top bit set from "A" (0x41) on
  const uint64_t after_z = low + 0x2525252525252525;  // top bit set after "Z" (0x5A)
  return x | ((from_a & ~after_z & ~x & kTop) >> 2);
}

// Whether `text`, in any letter case, is lower-case `lower`. Host names are
// compared eight bytes at a time, the last eight overlapping the others.
bool EqualFolded(std::string_view lower, std::string_view text) {
  const size_t n = lower.size();
  if (n != text.size()) return false;
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      if (blocks::Load8(lower.data() + i) != Lower8(blocks::Load8(text.data() + i))) return false;
    }
    // For 17 bytes the loop compares 0 to 15 and this load 9 to 16. It needs n >= 8, or n - 8
    // would wrap around.
    return blocks::Load8(lower.data() + n - 8) == Lower8(blocks::Load8(text.data() + n - 8));
  }
  for (size_t i = 0; i < n; ++i) {
    if (lower[i] != Lower(text[i])) return false;
  }
  return true;
}

// Glob match of a pattern's pieces against `text` in any letter case. Taking
// each middle piece at its first place leaves the most room for the others,
// so nothing is ever retried.
bool GlobMatches(const std::vector<std::string>& pieces, std::string_view text) {
  if (pieces.empty()) return false;  // not made by ParseHostPattern
  if (pieces.size() == 1) return EqualFolded(pieces.front(), text);
  const std::string& head = pieces.front();
  const std::string& tail = pieces.back();
  // The length test comes first: it keeps head and tail from sharing bytes, so that "a*a" does not
  // match "a", and keeps the subtractions from wrapping.
  if (text.size() < head.size() + tail.size() || !EqualFolded(head, text.substr(0, head.size())) ||
      !EqualFolded(tail, text.substr(text.size() - tail.size()))) {
    return false;
  }
  std::string_view rest = text.substr(head.size(), text.size() - head.size() - tail.size());
  // "a*b*c" against "aXbYbZc" leaves "XbYbZ" here; "b" is found at 1 and "YbZ" remains for further
  // pieces. An empty piece, as from "**", matches at 0 and takes nothing.
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    size_t i = 0;
    while (i + piece.size() <= rest.size() && !EqualFolded(piece, rest.substr(i, piece.size()))) {
      ++i;
    }
    if (i + piece.size() > rest.size()) return false;
    rest.remove_prefix(i + piece.size());
  }
  return true;
}

}  // namespace

// In "[::1]" the last ":" is at 3 and "]" at 4, so there is no port. "cdn1:" gives an empty port
// too, so callers compare the host's size with the whole to learn whether a ":" was cut off.
HostAndPort SplitPort(std::string_view authority) {
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && bracket > colon)) {
    return {authority, {}};
  }
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

platform::Result<Schemes> ParseSchemes(std::string_view list) {
  Schemes schemes{false, false};
  for (size_t at = 0;;) {
    const size_t comma = list.find(',', at);
    // Without a further comma the count exceeds what is left, and substr stops at the end. After a
    // final comma the name is empty, which is refused below.
    const std::string_view name = list.substr(at, comma - at);
    if (name == "http") {
      schemes.http = true;
    } else if (name == "https") {
      schemes.https = true;
    } else {
      return platform::Fail(
          "option \"--schemes\" needs http, https or both, comma-separated "
          "(as in http,https), not " +
          platform::QuoteKey(list));
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return schemes;
}

platform::Result<HostPattern> ParseHostPattern(std::string_view pattern) {
  if (pattern.empty()) return std::unexpected(HostError(pattern, "it is empty"));
  for (const char c : pattern) {
    if (c == '/') {
      return std::unexpected(
          HostError(pattern, "it holds \"/\" (give the host alone, without scheme or path)"));
    }
    if (c == '@') {
      return std::unexpected(HostError(pattern,
                                       "it holds \"@\" (give the host alone, "
                                       "without a user name)"));
    }
    if (c == ',') {
      return std::unexpected(
          HostError(pattern, "it holds \",\" (give each pattern its own --host)"));
    }
  }
  if (std::string reason = ForbiddenByte(pattern); !reason.empty()) {
    return std::unexpected(HostError(pattern, reason));
  }
  HostPattern parsed;
  parsed.text = pattern;
  const auto [host, port] = SplitPort(pattern);
  if (host.size() != pattern.size() && (port.empty() || !AllDigits(port))) {
    return std::unexpected(HostError(pattern, "PORT must be digits"));
  }
  parsed.port = port;
  if (host.empty()) {
    return std::unexpected(
        HostError(pattern, "there is no HOST before :PORT (*:PORT is any host)"));
  }
  for (const char c : host) parsed.host += Lower(c);
  // Yields one piece more than there are stars: "*.example.com" gives "" and ".example.com", "*"
  // gives two empty pieces.
  for (size_t at = 0;;) {
    const size_t star = parsed.host.find('*', at);
    parsed.pieces.push_back(parsed.host.substr(at, star - at));
    if (star == std::string::npos) break;
    at = star + 1;
  }
  return parsed;
}

platform::Result<std::string> ParseReplacement(std::string_view prefix) {
  std::string_view rest;
  for (const std::string_view scheme : {"http://", "https://", "//"}) {
    if (prefix.starts_with(scheme)) {
      rest = prefix.substr(scheme.size());
      break;
    }
  }
  if (rest.data() == nullptr) return std::unexpected(PrefixError(prefix, ""));
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // Must precede the port check: "u:p@new" would be split into "u" and "p@new" and blamed on the
  // port. A "@" in the path is allowed.
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(
        PrefixError(prefix, "it holds \"@\" (a user name does not belong in every line)"));
  }
  if (std::string reason = ForbiddenByte(prefix); !reason.empty()) {
    return std::unexpected(PrefixError(prefix, reason));
  }
  const auto [host, port] = SplitPort(authority);
  if (host.size() != authority.size() && (port.empty() || !AllDigits(port))) {
    return std::unexpected(PrefixError(prefix, "PORT must be digits"));
  }
  if (host.empty()) return std::unexpected(PrefixError(prefix, "there is no HOST"));
  if (prefix.ends_with('/')) {
    return std::unexpected(
        PrefixError(prefix, "it ends with \"/\" (each line keeps its own first \"/\")"));
  }
  return std::string(prefix);
}

// Ports are compared as text, with no default filled in: a pattern with port 80 refuses a line
// that names none.
bool HostMatches(const HostPattern& pattern, std::string_view host, std::string_view port) {
  if (!pattern.port.empty() && port != pattern.port) return false;
  return GlobMatches(pattern.pieces, host);
}

std::string RewriteOptionsText(const RewriteOptions& options) {
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (options.schemes != Schemes()) {
    add(options.schemes.http && options.schemes.https ? "--schemes http,https"
        : options.schemes.https                       ? "--schemes https"
                                                      : "--schemes http");
  }
  for (const HostPattern& pattern : options.hosts) {
    // Writes the folded host, not `text`, so that patterns differing only in letter case give the
    // same text.
    add("--host " + pattern.host + (pattern.port.empty() ? "" : ":" + pattern.port));
  }
  if (!options.replacement.empty()) add("--replace-with " + options.replacement);
  if (options.relative) add("--relative");
  if (options.tags) add("--tags");
  return out;
}

}  // namespace playlist
