// An answer to any request is outside input: the status line, the header
// fields and the body's framing are whatever bytes the peer sends. libcurl
// splits them; our transport reads the status line and the header fields it
// hands over, the declared length, and decodes gzip. Here a loopback server
// sends the input (after its first two bytes) as the whole answer, and the
// response must describe it consistently. The first byte asks for gzip
// decoding (bit 0) or a HEAD request (bit 1); the second gives the body limit.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/curl_transport.h"
#include "platform/http.h"
#include "testing/loopback_server.h"

namespace {

bool HoldsLineEnd(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// One server and one transport for the whole run, as a worker keeps its
// transport; the server sends whatever answer the current input holds.
struct Peer {
  std::mutex mutex;
  std::string answer;
  testing_support::LoopbackServer server{[this](const testing_support::RecordedRequest&) {
    std::lock_guard lock(mutex);
    return testing_support::Reply(answer, true);
  }};
  // Short limits: a server that has sent everything closes at once, so only a
  // fault of our own could wait.
  platform::CurlTransport transport{
      platform::ProxySettings{},
      {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(10)}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Peer* const peer = new Peer;
  {
    std::lock_guard lock(peer->mutex);
    peer->answer.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  }

  platform::Request request;
  request.method = data[0] & 2 ? "HEAD" : "GET";
  request.url = platform::ParseUrl(peer->server.origin() + "/a.m3u8").value();
  request.headers.Add("Connection", "close");
  request.decode_gzip = data[0] & 1;
  request.max_response_body = int64_t{data[1]} * 16;
  auto response = peer->transport.RoundTrip(request);
  if (!response) {
    if (response.error().text.empty()) std::abort();
    return 0;
  }

  // The status acted on is the one shown, and the text is one line.
  if (response->status < 100 || response->status > 999) std::abort();
  if (!response->status_text.starts_with(std::to_string(response->status) + " ")) std::abort();
  if (HoldsLineEnd(response->status_text)) std::abort();
  // Each field is one line, its value without the blanks around it.
  for (const auto& [name, value] : response->headers.fields()) {
    if (HoldsLineEnd(name) || name.find(':') != std::string::npos || HoldsLineEnd(value)) {
      std::abort();
    }
    if (!value.empty() && (Blank(value.front()) || Blank(value.back()))) std::abort();
  }
  // The declared length is the field's when it is a number (leading zeros
  // mean nothing, as HTTP reads 1*DIGIT), else -1, as it is when the number
  // does not fit; a decoded body has none.
  const std::string* declared = response->headers.Get("Content-Length");
  if (declared == nullptr || declared->empty() ||
      declared->find_first_not_of("0123456789") != std::string::npos) {
    if (response->content_length != -1) std::abort();
  } else {
    const std::string digits =
        declared->substr(std::min(declared->find_first_not_of('0'), declared->size()));
    unsigned __int128 value = 0;
    for (const char c : digits.substr(0, 20)) value = value * 10 + static_cast<unsigned>(c - '0');
    const bool fits = digits.size() <= 19 && value <= INT64_MAX;
    if (response->content_length != (fits ? static_cast<int64_t>(value) : -1)) std::abort();
  }
  if (response->body.size() > static_cast<size_t>(request.max_response_body)) std::abort();
  if (response->body_error) {
    if (response->body_error->text.empty()) std::abort();
  } else if (response->content_length >= 0 && request.method == "GET" && response->status >= 200 &&
             response->status != 204 && response->status != 304) {
    // A body read to its end is as long as it said it was (an interim 1xx
    // answer, a 204 and a 304 have none).
    if (response->body.size() != static_cast<size_t>(response->content_length)) std::abort();
  }
  if (request.method == "HEAD" && !response->body.empty()) std::abort();
  return 0;
}
