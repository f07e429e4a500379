// Messages that name a signed download address are outside input twice over:
// the address comes from the keys file and the configuration, and the rest of
// the message often from a server. Whatever they hold, no token may survive
// in what is shown. The input's first byte picks the deadline and whether the
// address is written inside another (percent-encoded); the rest is split at
// LF into the text before the address, the address, the access key, the
// secret key and the text after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"
#include "playlist/private_download.h"

namespace {

bool InToken(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~%:=").find(c) != std::string_view::npos;
}

bool EndsToken(char c) {
  return InToken(c) && std::string_view(".~%:").find(c) == std::string_view::npos;
}

bool NameAt(std::string_view text, size_t at, std::string_view name) {
  if (text.size() - at < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Whether a value that the hider should have hidden is left in `text`: after
// some "token=" or "token%3D", a byte that can end a token before any byte
// that cannot be in one.
bool HoldsAToken(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    for (const std::string_view name : {"token=", "token%3d"}) {
      if (!NameAt(text, at, name)) continue;
      for (size_t i = at + name.size(); i < text.size() && InToken(text[i]); ++i) {
        if (EndsToken(text[i])) return true;
      }
    }
  }
  return false;
}

std::vector<std::string_view> Split(std::string_view text, size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos) break;
    parts.push_back(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
  parts.push_back(text);
  parts.resize(most);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Any text at all: nothing hideable is left, and hiding again changes nothing.
  const std::string hidden = playlist::HideDownloadTokens(input);
  if (HoldsAToken(hidden)) std::abort();
  if (playlist::HideDownloadTokens(hidden) != hidden) std::abort();

  if (size == 0) return 0;
  const std::vector<std::string_view> parts = Split(input.substr(1), 5);
  const std::string_view before = parts[0], address = parts[1], access_key = parts[2],
                         secret_key = parts[3], after = parts[4];
  const int64_t deadline = int64_t{1700000000} + data[0];
  const std::string signed_address =
      playlist::SignedDownloadAddress(address, access_key, secret_key, deadline);
  const std::string token = signed_address.substr(signed_address.rfind("&token=") + 7);
  const std::string signature = token.substr(token.rfind(':') + 1);
  const bool inside = data[0] & 1;
  const std::string message = std::string(before) +
                              (inside ? platform::PercentEncode(signed_address) : signed_address) +
                              std::string(after);
  const std::string shown = playlist::HideDownloadTokens(message);
  // The texts around the address may hold the signature only if the input
  // wrote it there.
  const bool written = before.find(signature) != std::string_view::npos ||
                       after.find(signature) != std::string_view::npos;
  if (!written && shown.find(signature) != std::string::npos) std::abort();
  if (HoldsAToken(shown)) std::abort();
  return 0;
}
