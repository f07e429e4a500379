#include "playlist/playlist_download.h"

#include <ctime>

#include "platform/retry_after.h"
#include "platform/url.h"

namespace playlist {

platform::Result<std::string> DownloadPlaylist(platform::Transport& transport,
                                               std::string_view address) {
  auto url = platform::ParseUrl(address);
  if (!url) return std::unexpected(url.error());
  platform::Request request;
  request.method = "GET";
  // The address as messages show it, read again only for one: the request
  // takes the parsed form, and a redirect may change it.
  const auto shown = [address] { return platform::ParseUrl(address)->Redacted(); };
  request.url = std::move(*url);
  request.headers.Set("User-Agent", std::string(platform::kDefaultUserAgent));
  request.headers.Set("Accept-Encoding", "gzip");
  request.decode_gzip = true;
  auto response = platform::Client(transport).Do(std::move(request));
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    auto refused =
        platform::Fail("Get " + shown() + ": " + response->status_text, response->status);
    refused.error().retry_after_seconds =
        platform::RetryAfterSeconds(response->headers, std::time(nullptr));
    refused.error().slow_down = platform::AsksToSlowDown(*response);
    return refused;
  }
  if (response->body_error) return std::unexpected(*response->body_error);
  if (response->end_unverified) {
    // Whole or cut, such a body looks the same; storing a cut one over the
    // original would lose the playlist's tail for good.
    return platform::Fail("Get " + shown() +
                          ": response has no length, so a cut body cannot be told from a whole "
                          "one; not stored");
  }
  return std::move(response->body);
}

std::string_view RefusedStatus(const platform::Error& error) {
  if (error.status == 0) return {};
  // The status text begins with its code and follows the address's ": ".
  const size_t at = error.text.rfind(": " + std::to_string(error.status));
  if (at == std::string::npos) return {};
  return std::string_view(error.text).substr(at + 2);
}

}  // namespace playlist
