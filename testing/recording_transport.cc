/*
 * Stands in for the network: each transport hands its requests to the shared recorder, which reads
 * the body, logs the request and builds the scripted answer. The script, the log and the transport
 * counter are shared between threads and guarded by one mutex. Bodies are read before that mutex
 * is taken, so the log follows the order in which bodies were finished.
 */
#include "testing/recording_transport.h"

#include <algorithm>
#include <array>

namespace testing_support {

class TransportRecorder::RecordingTransport final : public platform::Transport {
 public:
  RecordingTransport(TransportRecorder& recorder, int number)
      : recorder_(recorder), number_(number) {}
  platform::Result<platform::Response> RoundTrip(platform::Request& request) override {
    return recorder_.Take(number_, request);
  }

 private:
  TransportRecorder& recorder_;
  const int number_;
};

void TransportRecorder::Answer(std::string url, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(script_.begin(), script_.end(),
                         [&](const auto& entry) { return entry.first == url; });
  // Replacing in place keeps one entry per address, so the first match found in Take is the
  // current answer.
  if (it != script_.end()) {
    it->second = std::move(answer);
  } else {
    script_.emplace_back(std::move(url), std::move(answer));
  }
}

std::unique_ptr<platform::Transport> TransportRecorder::NewTransport() {
  std::lock_guard lock(mutex_);
  // Incremented under the lock before use, so numbers start at 1 and no two transports share one.
  return std::make_unique<RecordingTransport>(*this, ++transports_);
}

std::vector<SentRequest> TransportRecorder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TransportRecorder::transports() const {
  std::lock_guard lock(mutex_);
  return transports_;
}

platform::Result<platform::Response> TransportRecorder::Take(int transport,
                                                             platform::Request& request) {
  SentRequest sent{.transport = transport,
                   .method = request.method,
                   .url = request.url.String(),
                   .headers = request.headers.fields()};
  // Read outside the lock: a body is the sender's, and may be slow.
  if (request.body) {
    std::array<char, 4096> chunk;
    for (;;) {
      auto n = request.body->Read(chunk);
      // A body that fails to read ends the call here, before the request is logged; a read of zero
      // bytes is the normal end.
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) break;
      sent.body.append(chunk.data(), *n);
    }
  }
  std::lock_guard lock(mutex_);
  auto it = std::find_if(script_.begin(), script_.end(),
                         [&](const auto& entry) { return entry.first == sent.url; });
  // The lookup above compares sent.url, so it has to come before this move. Logging precedes the
  // error check, so a request scripted to fail is recorded too.
  requests_.push_back(std::move(sent));
  const ScriptedAnswer answer = it != script_.end() ? it->second : ScriptedAnswer{};
  if (answer.error) return std::unexpected(*answer.error);
  platform::Response response;
  response.status = answer.status;
  // The status text is just the number, such as "404", with no reason phrase.
  response.status_text = std::to_string(answer.status);
  response.content_length = static_cast<int64_t>(answer.body.size());
  response.body = answer.body;
  return response;
}

}  // namespace testing_support
