#include "playlist/private_download.h"

#include "platform/crypto.h"
#include "platform/url.h"

namespace playlist {
namespace {

bool IsAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A byte of an access key (as SignedDownloadAddress writes it), of ":" or of a
// signature.
bool InToken(char c) {
  return IsAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' ||
         c == ':' || c == '=';
}

// A byte that may end a token: the last of its URL-safe Base64 signature.
bool EndsToken(char c) { return IsAlphanumeric(c) || c == '-' || c == '_' || c == '='; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size of "token=" or "token%3D" (in any letter case) at `at`, 0 when
// neither stands there.
size_t TokenNameAt(std::string_view text, size_t at) {
  for (const std::string_view name : {"token=", "token%3d"}) {
    if (text.size() - at < name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Lower(text[at + i]) == name[i];
    if (same) return name.size();
  }
  return 0;
}

}  // namespace

std::string SignedDownloadAddress(std::string_view address, std::string_view access_key,
                                  std::string_view secret_key, int64_t deadline) {
  std::string signed_text(address.substr(0, address.find('#')));
  signed_text += signed_text.find('?') == std::string::npos ? "?e=" : "&e=";
  signed_text += std::to_string(deadline);
  const std::string signature =
      platform::Base64UrlEncode(platform::HmacSha1(secret_key, signed_text));
  return signed_text + "&token=" + platform::PercentEncode(access_key) + ":" + signature;
}

std::string HideDownloadTokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t name = TokenNameAt(text, at);
    if (name == 0) continue;
    const size_t value = at + name;
    size_t stop = value;
    while (stop < text.size() && InToken(text[stop])) ++stop;
    while (stop > value && !EndsToken(text[stop - 1])) --stop;
    if (stop == value) continue;
    out.append(text, copied, value - copied);
    out += "***";
    copied = stop;
    at = stop - 1;
  }
  out.append(text, copied);
  return out;
}

}  // namespace playlist
