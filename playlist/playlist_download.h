#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"

namespace playlist {

// Fetches a playlist anonymously: one GET (redirects followed), the body
// gzip-decoded when the server sent it so. Only a final status of exactly 200
// is a playlist; any other ends with "Get " + address + ": " + status, so that
// an error page can never be stored over a playlist. A body whose end cannot
// be verified (HTTP/1.x ended by closing the connection, neither a length nor
// chunks nor gzip) is refused as well, since a cut one would look whole.
[[nodiscard]] platform::Result<std::string> DownloadPlaylist(platform::Transport& transport,
                                                             std::string_view address);

// The status part ("401 Unauthorized") of a refusal DownloadPlaylist gave;
// empty for a failure without a status.
std::string_view RefusedStatus(const platform::Error& error);

}  // namespace playlist
