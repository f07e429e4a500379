/*
 * Reads from a server's answer whether and how long to wait. RetryAfterSeconds tries the header as
 * a number and turns to the date form only if characters are left over; AsksToSlowDown looks at
 * the body only for a 503.
 */
#include "platform/retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>

namespace platform {

int RetryAfterSeconds(const Headers& headers, std::time_t now) {
  const std::string* value = headers.Get("Retry-After");
  if (value == nullptr || value->empty()) return -1;
  int seconds = -1;
  // A number that fills the value is final: "99999999999" overflows int and gives -1 without being
  // tried as a date.
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (end == value->data() + value->size())
    return error == std::errc() && seconds >= 0 ? seconds : -1;
  // An HTTP date in any of its three forms, which curl reads as it reads
  // cookies' expiry dates.
  const std::time_t when = curl_getdate(value->c_str(), nullptr);
  if (when == -1) return -1;
  const auto ahead = std::max<long long>(0, static_cast<long long>(when) - now);
  return static_cast<int>(std::min<long long>(ahead, std::numeric_limits<int>::max()));
}

bool AsksToSlowDown(const Response& response) {
  if (response.status == 429) return true;
  if (response.status != 503) return false;
  std::string folded;
  // Dropping blanks, "_" and "-" lets one search match "Slow Down", "slow_down" and "SlowDown".
  folded.reserve(std::min<size_t>(response.body.size(), 4096));
  for (const char c : std::string_view(response.body).substr(0, 4096)) {
    if (c != ' ' && c != '_' && c != '-')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded.find("slowdown") != std::string::npos;
}

}  // namespace platform
