// Redirects come from outside: any status, any Location bytes. The input is a
// script of answers, one a line (the first byte picks the status, the rest is
// the Location, none when the line is empty after it); a transport stage
// plays them in order and records each request the client sends. The client
// must follow 301, 302, 303 and 307 alone, each to its Location resolved
// against the address just fetched, with that address as Referer unless the
// step leads from https to http, at most ten requests in all; and a download
// must take a final 200 alone for a playlist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/url.h"
#include "playlist/playlist_download.h"

namespace {

constexpr int kStatuses[] = {200, 301, 302, 303, 307, 308, 304, 404, 500, 201};

struct Answer {
  int status;
  bool has_location;
  std::string location;
};

bool IsFollowed(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

// Plays the script; past its end, every answer is a 200.
class Script final : public platform::Transport {
 public:
  explicit Script(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  platform::Result<platform::Response> RoundTrip(platform::Request& request) override {
    const platform::Headers& headers = request.headers;
    sent.push_back({request.url.String(), headers.Get("Referer") ? *headers.Get("Referer") : "",
                    headers.Has("Referer")});
    const Answer answer =
        sent.size() <= answers_.size() ? answers_[sent.size() - 1] : Answer{200, false, {}};
    platform::Response response;
    response.status = answer.status;
    response.status_text = std::to_string(answer.status) + " Status";
    response.content_length = 2;
    response.body = "ok";
    if (answer.has_location) response.headers.Add("Location", answer.location);
    return response;
  }

  struct Sent {
    std::string url;
    std::string referer;
    bool has_referer;
  };
  std::vector<Sent> sent;

  const std::vector<Answer>& answers() const { return answers_; }

 private:
  std::vector<Answer> answers_;
};

// The input's answers, one a line: the first byte picks the status and
// whether there is a Location, the rest is the Location.
std::vector<Answer> ReadScript(std::string_view text) {
  std::vector<Answer> answers;
  while (!text.empty() && answers.size() < 12) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.empty()) continue;
    const auto pick = static_cast<unsigned char>(line[0]);
    answers.push_back(
        {kStatuses[pick % std::size(kStatuses)], (pick & 0x80) == 0, std::string(line.substr(1))});
  }
  return answers;
}

// Each request after the first follows the answer to the one before.
void CheckEachFollowsTheOneBefore(const Script& script) {
  for (size_t i = 1; i < script.sent.size(); ++i) {
    const Answer& before = script.answers()[i - 1];
    if (!IsFollowed(before.status) || !before.has_location) std::abort();
    auto previous = platform::ParseUrl(script.sent[i - 1].url);
    auto reference = platform::ParseUrl(before.location);
    if (!previous || !reference) std::abort();
    const platform::Url next = platform::ResolveReference(*previous, *reference);
    if (script.sent[i].url != next.String()) std::abort();
    const bool downgrade = previous->scheme == "https" && next.scheme == "http";
    if (script.sent[i].has_referer == downgrade) std::abort();
    if (!downgrade) {
      platform::Url referer = *previous;
      referer.userinfo.clear();
      if (script.sent[i].referer != referer.String()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Answer> answers =
      ReadScript(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string start = "https://u:p@cdn1.example.com/vod/a.m3u8";

  Script script(answers);
  platform::Request request;
  request.url = platform::ParseUrl(start).value();
  auto response = platform::Client(script).Do(std::move(request));

  if (script.sent.empty() || script.sent.size() > 10) std::abort();
  CheckEachFollowsTheOneBefore(script);
  const size_t last = script.sent.size() - 1;
  const Answer final_answer =
      last < script.answers().size() ? script.answers()[last] : Answer{200, false, {}};
  if (response) {
    // An answer handed back is the last one, and no redirect to follow.
    if (response->status != final_answer.status || IsFollowed(response->status)) std::abort();
  } else {
    const std::string& error = response.error().text;
    if (!IsFollowed(final_answer.status) || !error.starts_with("Get ")) std::abort();
    if (script.sent.size() == 10 && final_answer.has_location && !final_answer.location.empty() &&
        platform::ParseUrl(final_answer.location) &&
        error != "Get " + final_answer.location + ": stopped after 10 redirects") {
      std::abort();
    }
  }

  // A download over the same script takes a final 200 alone.
  Script again(answers);
  auto body = playlist::DownloadPlaylist(again, start);
  if (body.has_value() != (response.has_value() && response->status == 200)) std::abort();
  if (body && *body != "ok") std::abort();
  if (!body && response && response->status != body.error().status) std::abort();
  return 0;
}
