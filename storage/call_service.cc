#include "storage/call_service.h"

#include <ctime>
#include <utility>

#include "platform/display_text.h"
#include "platform/retry_after.h"
#include "platform/url.h"
#include "storage/client_identity.h"
#include "storage/service_error.h"

namespace storage {
namespace {

struct Target {
  std::string host;  // empty: the URL's own
  std::string_view url;
};

std::string_view DropBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// "-H <host> <url>" names the address to connect to and the "Host" to send
// apart, as for a service reached by a fixed IP address.
platform::Result<Target> ParseEndpoint(std::string_view endpoint) {
  if (!endpoint.starts_with("-H")) return Target{{}, endpoint};
  const std::string_view rest = DropBlanks(endpoint.substr(2));
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || blank == 0) return platform::Fail("invalid request url");
  return Target{std::string(rest.substr(0, blank)), DropBlanks(rest.substr(blank + 1))};
}

}  // namespace

platform::Status CallService(platform::Client& client, std::string_view method,
                             std::string_view endpoint, std::string_view content_type,
                             std::unique_ptr<platform::Body> body, int64_t length,
                             const CallOptions& options) {
  auto target = ParseEndpoint(endpoint);
  if (!target) return std::unexpected(std::move(target.error()));
  auto url = platform::ParseUrl(target->url);
  if (!url) return std::unexpected(std::move(url.error()));

  // The address as messages show it.
  const auto shown = [&] { return platform::ParseUrl(target->url)->Redacted(); };
  platform::Request request;
  request.method = std::string(method);
  request.url = *std::move(url);
  request.host = std::move(target->host);
  request.headers = options.headers;
  request.headers.Set("Content-Type", std::string(content_type));
  // Declared here rather than left to the transport, so that it stands in
  // its place among the headers.
  if (length >= 0 && (body != nullptr || method == "POST")) {
    request.headers.Set("Content-Length", std::to_string(length));
  }
  request.content_length = length;
  request.body = std::move(body);
  if (!options.request_id.empty()) request.headers.Set("X-Reqid", options.request_id);
  if (!request.headers.Has("User-Agent")) request.headers.Set("User-Agent", ClientIdentity());

  auto response = client.Do(std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // The transport has already read the body to its end and released it.
  if (response->status == 200) {
    // A success is the whole answer, not its status line alone: a copy whose
    // answer broke off may not have been made, and an upload after it would
    // store the playlist with no backup.
    if (response->body_error) return std::unexpected(std::move(*response->body_error));
    if (response->end_unverified) {
      return platform::Fail(platform::MethodForError(method) + " " + shown() +
                                ": response has no length, so a cut answer cannot be told from a "
                                "whole one",
                            0, platform::ErrorKind::kCutShort);
    }
    if (options.answer != nullptr) *options.answer = std::move(response->body);
    return {};
  }
  platform::Error error = ServiceErrorFromResponse(*response).ToError();
  // A refusal's body can be a whole error page: what is shown stays short.
  error.text = platform::CutOutsideText(error.text);
  error.retry_after_seconds = platform::RetryAfterSeconds(response->headers, std::time(nullptr));
  error.slow_down = platform::AsksToSlowDown(*response);
  return std::unexpected(std::move(error));
}

}  // namespace storage
