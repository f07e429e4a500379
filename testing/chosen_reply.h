#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "platform/curl_transport.h"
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

// A test against one loopback server, `server_`, that answers every request
// with what the test last passed to Answer (200 with no body until then), and
// the transport the program sends with, `transport_`, which no proxy variable
// of the machine reaches.
class ChosenReplyTest : public ::testing::Test {
 protected:
  void Answer(Reply reply) { reply_.Set(std::move(reply)); }

  ChosenReply reply_;  // before the server, which it must outlive
  LoopbackServer server_{reply_.Handler()};
  platform::CurlTransport transport_{platform::ProxySettings{}};
};

}  // namespace testing_support
