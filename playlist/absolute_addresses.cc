/*
 * Finds the http and https addresses in an HLS playlist and reduces an address to its origin.
 * VisitAbsoluteAddresses cuts the body into lines and either hands on a line that is itself an
 * address or passes a tag line with quotes to VisitTagValues, which walks its attributes. The
 * views given to `visit` point into the body, so they are valid only as long as it is.
 */
#include "playlist/absolute_addresses.h"

#include "playlist/rewrite_options.h"

namespace playlist {

bool IsAbsoluteAddress(std::string_view text) {
  const auto begins = [&](std::string_view scheme) {
    if (text.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return begins("http://") || begins("https://");
}

namespace {

// The URI="..." values of the tag line `line`: its attributes follow the
// first ":", separated by commas outside quotes.
void VisitTagValues(std::string_view line,
                    const std::function<void(std::string_view address)>& visit) {
  constexpr std::string_view kUri = "URI=\"";
  size_t at = line.find(':');
  if (at == std::string_view::npos) return;
  ++at;
  while (at < line.size()) {
    // Tested only where an attribute begins, so the end of a longer name such as X-URI="..." does
    // not match.
    if (line.substr(at).starts_with(kUri)) {
      const size_t value = at + kUri.size();
      const size_t close = line.find('"', value);
      if (close == std::string_view::npos) return;
      const std::string_view address = line.substr(value, close - value);
      if (IsAbsoluteAddress(address)) visit(address);
      at = close + 1;
    }
    // On to the next attribute, after a comma outside quotes.
    while (at < line.size() && line[at] != ',') {
      // A quoted value is jumped over whole, so the comma in CODECS="avc1,mp4a" starts no
      // attribute; a quote left open ends the search of this line.
      if (line[at] == '"') {
        const size_t close = line.find('"', at + 1);
        if (close == std::string_view::npos) return;
        at = close;
      }
      ++at;
    }
    ++at;
  }
}

}  // namespace

void VisitAbsoluteAddresses(std::string_view body,
                            const std::function<void(std::string_view address)>& visit) {
  while (!body.empty()) {
    const size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    // A last line without LF takes all that is left, which ends the loop.
    body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (IsAbsoluteAddress(line)) {
      visit(line);
    } else if (line.starts_with("#EXT") && line.find('"') != std::string_view::npos) {
      VisitTagValues(line, visit);
    }
  }
}

void AddressOrigin(std::string_view address, std::string& origin) {
  origin.clear();
  const size_t separator = address.find("://");
  const std::string_view scheme =
      address.substr(0, separator == std::string_view::npos ? 0 : separator);
  std::string_view authority =
      separator == std::string_view::npos ? address : address.substr(separator + 3);
  // Cutting here first keeps an "@" in the path or query from being taken for the end of a user
  // name.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" counts, so "a@b@cdn" leaves "cdn".
  if (const size_t user = authority.rfind('@'); user != std::string_view::npos) {
    authority.remove_prefix(user + 1);
  }
  const auto [host, port] = SplitPort(authority);
  const auto append = [&](std::string_view text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // A quote, 0x22, comes out as "%22"; the digits are added directly and so escape the
      // lower-casing below.
      if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
        constexpr char kHex[] = "0123456789ABCDEF";
        origin += '%';
        origin += kHex[byte >> 4];
        origin += kHex[byte & 0xf];
      } else {
        origin += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
  };
  append(scheme);
  origin += "://";
  append(host);
  if (!port.empty()) {
    origin += ':';
    append(port);
  }
}

}  // namespace playlist
