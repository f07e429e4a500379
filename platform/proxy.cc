/*
 * Decides which proxy, if there is one, a request goes through. The settings are read once from
 * the environment into plain strings; the proxy is then picked by scheme, and the NO_PROXY list is
 * parsed afresh for each URL. An entry is tried as a network, then as a single address, then as a
 * domain name. Addresses of both families are compared in one 16-byte form, and entries that
 * cannot be read as a network are skipped without an error.
 */
#include "platform/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

std::string Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    // An empty variable counts as unset, so the lower-case name still gets its turn.
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An address as 16 bytes (IPv4 mapped), or false when `text` is no address.
bool ParseAddress(const std::string& text, unsigned char out[16]) {
  unsigned char v4[4];
  // IPv4 becomes ::ffff:a.b.c.d, so an IPv4 address equals its mapped IPv6 spelling.
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

// The length of a network's mask: a whole number of digits up to `most`, or
// nullopt (an entry that names no network, and so matches nothing).
std::optional<int> MaskBits(std::string_view text, int most) {
  if (text.empty()) return std::nullopt;
  int bits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Held just above `most` once past it, so that no length overflows.
    bits = std::min(bits * 10 + (c - '0'), most + 1);
  }
  if (bits > most) return std::nullopt;
  return bits;
}

// `cidr` must contain a slash, which the caller has checked. Only the first one splits it, so a
// second lands in the mask and makes it invalid.
bool InNetwork(const std::string& cidr, const unsigned char address[16]) {
  const size_t slash = cidr.find('/');
  unsigned char network[16];
  if (!ParseAddress(cidr.substr(0, slash), network)) return false;
  const bool v4 = cidr.find(':') == std::string::npos;
  const std::optional<int> length =
      MaskBits(std::string_view(cidr).substr(slash + 1), v4 ? 32 : 128);
  if (!length) return false;
  int bits = *length + (v4 ? 96 : 0);
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
    if ((network[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  return {Environment("HTTP_PROXY", "http_proxy"), Environment("HTTPS_PROXY", "https_proxy"),
          Environment("NO_PROXY", "no_proxy")};
}

bool ProxySettings::Bypasses(const Url& url) const {
  if (no_proxy.empty()) return false;
  const std::string host = Lower(url.Hostname());
  std::string port = url.Port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  unsigned char address[16];
  const bool is_address = ParseAddress(host, address);

  std::string_view list = no_proxy;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string entry = Lower(Trim(list.substr(0, comma)));
    // Moved on before the entry is examined, so that each `continue` below goes to the next entry.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (is_address && InNetwork(entry, address)) return true;
      continue;
    }
    // An entry may name a port: "host:port", "[v6]:port".
    std::string entry_port;
    if (entry.front() == '[') {
      const size_t close = entry.find(']');
      if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
        entry_port = entry.substr(close + 2);
      }
      entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      const size_t colon = entry.find(':');
      entry_port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entry_port.empty() && entry_port != port) continue;
    unsigned char entry_address[16];
    if (ParseAddress(entry, entry_address)) {
      if (is_address && std::memcmp(entry_address, address, 16) == 0) return true;
      // An address entry matches only an equal address and is never tried as a domain suffix.
      continue;
    }
    // "*.example.com" becomes ".example.com" and so follows the same rule, subdomains only.
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.front() == '.') {
      // ".example.com" names the subdomains only.
      if (host.ends_with(entry)) return true;
      continue;
    }
    // "example.com" names the domain and its subdomains.
    if (host == entry || host.ends_with("." + entry)) return true;
  }
  return false;
}

std::string ProxySettings::ProxyFor(const Url& url) const {
  // The fall-back goes one way: plain http never uses the https proxy.
  std::string proxy = url.scheme == "https" && !https_proxy.empty() ? https_proxy : http_proxy;
  if (proxy.empty() || Bypasses(url)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace platform
