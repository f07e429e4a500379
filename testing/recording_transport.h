#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http.h"

namespace testing_support {

// One request a recording transport was given.
struct SentRequest {
  int transport = 0;  // 1 for the recorder's first transport, 2 for the next...
  std::string method{};
  std::string url{};                                           // the whole address
  std::vector<std::pair<std::string, std::string>> headers{};  // in the order set
  std::string body{};                                          // read to its end
};

// What a recording transport answers: a response, or no response at all.
struct ScriptedAnswer {
  int status = 200;
  std::string body{};
  std::optional<platform::Error> error{};  // set: RoundTrip fails with it
};

// Makes transports that send nothing anywhere: each records every request it
// is given, here, in the one order they came in from all of them, and answers
// it from the script. Each transport may be used on a thread of its own; the
// recorder must outlive them.
class TransportRecorder {
 public:
  // From now on, a request for `url` gets `answer`; one for an address the
  // script does not name gets 200 with no body.
  void Answer(std::string url, ScriptedAnswer answer);
  std::unique_ptr<platform::Transport> NewTransport();

  std::vector<SentRequest> requests() const;
  // How many transports were made so far.
  int transports() const;

 private:
  class RecordingTransport;
  platform::Result<platform::Response> Take(int transport, platform::Request& request);

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ScriptedAnswer>> script_;
  std::vector<SentRequest> requests_;
  int transports_ = 0;
};

}  // namespace testing_support
