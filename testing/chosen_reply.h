#pragma once

#include <mutex>
#include <utility>

#include "testing/loopback_server.h"

namespace testing_support {

// The reply a loopback server gives to every request until the test chooses
// another: 200 with no body at first. Must outlive the server it serves.
class ChosenReply {
 public:
  void Set(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  LoopbackServer::Handler Handler() {
    return [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return reply_;
    };
  }

 private:
  std::mutex mutex_;
  Reply reply_ = MakeReply(200, "OK");
};

}  // namespace testing_support
