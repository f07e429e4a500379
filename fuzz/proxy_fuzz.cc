// The proxy variables come from the environment, which anyone who starts the
// tool sets by hand. The input is up to four lines: a NO_PROXY list, a host
// (with an optional port) to reach, a proxy as HTTP_PROXY would give it, and
// bytes that pick addresses within each network the list names.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proxy.h"
#include "platform/url.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator, size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The mask length of "digits" up to `most`, read the plain way; nullopt for
// anything else.
std::optional<int> Mask(std::string_view text, int most) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 3) return std::nullopt;
  const int bits = text.empty() ? 0 : std::stoi(std::string(text));
  if (bits > most) return std::nullopt;
  return bits;
}

bool Bypasses(std::string_view no_proxy, const std::string& address) {
  auto url = platform::ParseUrl(address);
  if (!url) std::abort();
  return platform::ProxySettings{"http://p:1", "", std::string(no_proxy)}.Bypasses(*url);
}

// An address of the family of `family` with the bytes of `bytes`, written as a
// URL names it.
std::string UrlFor(int family, const unsigned char* bytes) {
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(family, bytes, text, sizeof text) == nullptr) std::abort();
  return family == AF_INET ? "http://" + std::string(text) + "/"
                           : "http://[" + std::string(text) + "]/";
}

// One entry "address/mask" of NO_PROXY on its own: every address inside a
// network it names is reached directly, the first one outside is not, and an
// entry whose mask is no whole number within the family's range matches
// nothing at all.
void CheckNetwork(std::string_view entry, std::string_view picks) {
  const size_t slash = entry.find('/');
  const std::string address(entry.substr(0, slash));
  const bool v4 = address.find(':') == std::string::npos;
  const int family = v4 ? AF_INET : AF_INET6;
  const int size = v4 ? 4 : 16;
  unsigned char network[16];
  if (inet_pton(family, address.c_str(), network) != 1) return;
  const std::optional<int> mask = Mask(entry.substr(slash + 1), size * 8);

  // Inside: the network's bits, then bits from `picks`.
  unsigned char inside[16];
  for (int i = 0; i < size; ++i) {
    const unsigned char pick =
        picks.empty() ? 0 : static_cast<unsigned char>(picks[i % picks.size()]);
    const int kept = std::clamp(mask.value_or(size * 8) - i * 8, 0, 8);
    const unsigned char high = kept == 0 ? 0 : static_cast<unsigned char>(0xFF << (8 - kept));
    inside[i] = static_cast<unsigned char>((network[i] & high) | (pick & ~high));
  }
  if (!mask) {
    if (Bypasses(entry, UrlFor(family, network)) || Bypasses(entry, UrlFor(family, inside))) {
      std::abort();
    }
    return;
  }
  if (!Bypasses(entry, UrlFor(family, inside))) std::abort();
  if (*mask > 0) {
    // The last bit of the mask flipped.
    unsigned char outside[16];
    std::memcpy(outside, inside, size);
    outside[(*mask - 1) / 8] ^= static_cast<unsigned char>(0x80 >> ((*mask - 1) % 8));
    if (Bypasses(entry, UrlFor(family, outside))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = Split(input, '\n', 4);
  const std::string no_proxy(lines[0]);
  const std::string_view host = lines.size() > 1 ? lines[1] : "cdn1";
  const std::string proxy(lines.size() > 2 ? lines[2] : "p:1");
  const std::string_view picks = lines.size() > 3 ? lines[3] : "";

  // Whatever the list, a request goes through the proxy given, completed with
  // "http://", or direct exactly when NO_PROXY names its host.
  for (const char* scheme : {"http://", "https://"}) {
    auto url = platform::ParseUrl(scheme + std::string(host) + "/a");
    if (!url || url->host.empty()) continue;
    const platform::ProxySettings settings{proxy, "", no_proxy};
    const std::string chosen = settings.ProxyFor(*url);
    const std::string want = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    if (proxy.empty() || settings.Bypasses(*url) ? !chosen.empty() : chosen != want) std::abort();
  }

  for (std::string_view entry : Split(no_proxy, ',', SIZE_MAX)) {
    std::string lower(Trim(entry));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find('/') != std::string::npos) CheckNetwork(lower, picks);
  }
  return 0;
}
