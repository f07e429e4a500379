// Every exchange a key makes keeps the transport's time limits, whether it
// runs on a thread of its own or in a fiber that shares its thread (and its
// curl multi handle) with others: a peer that goes silent is left after the
// idle limit, one that trickles after the overall limit, and the text names
// the limit that ended it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/retry_policy.h"
#include "platform/curl_transport.h"
#include "platform/fiber_loop.h"
#include "playlist/playlist_download.h"
#include "storage/form_uploader.h"
#include "storage/object_copy.h"
#include "storage/object_listing.h"
#include "storage/object_stat.h"
#include "storage/service_connection.h"
#include "testing/loopback_server.h"

namespace work {
namespace {

using std::chrono::milliseconds;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

using Exchange = std::function<platform::Status(platform::Transport&, const std::string& origin)>;

storage::ServiceConnection Connection(platform::Transport& transport, const std::string& origin) {
  storage::ServiceSettings settings;
  settings.access_key = "AK";
  settings.secret_key = "SK";
  settings.management_host = origin;
  settings.listing_host = origin;
  return storage::ServiceConnection(0, transport, settings);
}

template <class T>
platform::Status Outcome(const platform::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The key's exchanges, each as the run makes it.
const std::vector<std::pair<std::string, Exchange>>& Exchanges() {
  static const std::vector<std::pair<std::string, Exchange>> exchanges = {
      {"backup copy",
       [](platform::Transport& transport, const std::string& origin) {
         auto connection = Connection(transport, origin);
         return storage::CopyObject(connection, "b", "k", "bak", "k");
       }},
      {"restoring copy",
       [](platform::Transport& transport, const std::string& origin) {
         auto connection = Connection(transport, origin);
         return storage::CopyObject(connection, "bak", "k", "b", "k",
                                    storage::CopyMode::kOverwrite);
       }},
      {"stat",
       [](platform::Transport& transport, const std::string& origin) {
         auto connection = Connection(transport, origin);
         return Outcome(storage::StatObject(connection, "b", "k"));
       }},
      {"listing page",
       [](platform::Transport& transport, const std::string& origin) {
         auto connection = Connection(transport, origin);
         return Outcome(storage::ListObjectsPage(connection, "b", "", ""));
       }},
      {"upload",
       [](platform::Transport& transport, const std::string& origin) {
         storage::FormUploader uploader(0, transport, storage::UploadSettings{{origin}});
         return uploader.UploadForm("AK:c2ln:cG9saWN5", "k", "#EXTM3U\n");
       }},
      {"download",
       [](platform::Transport& transport, const std::string& origin) {
         return Outcome(playlist::DownloadPlaylist(transport, origin + "/k"));
       }},
  };
  return exchanges;
}

// Runs every exchange against `origin`, each with a transport of its own
// that keeps `limits`: each on a thread of its own, or all as fibers of one
// loop on this thread.
std::vector<platform::Status> RunAll(const std::string& origin,
                                     const platform::TransportLimits& limits, bool fibers) {
  const auto& exchanges = Exchanges();
  std::vector<platform::Status> outcomes(exchanges.size());
  if (!fibers) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < exchanges.size(); ++i) {
      threads.emplace_back([&, i] {
        platform::CurlTransport transport(platform::ProxySettings{}, limits);
        outcomes[i] = exchanges[i].second(transport, origin);
      });
    }
    for (auto& thread : threads) thread.join();
    return outcomes;
  }
  platform::FiberLoop loop(exchanges.size(), 16);
  std::vector<std::unique_ptr<platform::CurlTransport>> transports;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    transports.push_back(
        std::make_unique<platform::CurlTransport>(platform::ProxySettings{}, limits, &loop));
    EXPECT_TRUE(loop.Spawn([&, i] { outcomes[i] = exchanges[i].second(*transports[i], origin); }));
  }
  while (loop.live() > 0) loop.RunOnce(platform::FiberLoop::Clock::now() + milliseconds(1000));
  return outcomes;
}

Reply Trickle(std::string head, int pieces, milliseconds pause) {
  Reply reply(std::move(head));
  reply.trickle.assign(pieces, " ");
  reply.pause = pause;
  return reply;
}

// The connection limit is the longest of the three: curl keeps a timer for
// it, which must not be what ends a silent exchange.
TEST(ExchangeLimits, EveryExchangeEndsAtTheLimitItMeets) {
  struct Case {
    std::string name;
    Reply reply;
    platform::TransportLimits limits;
    std::string cause;
  } cases[] = {
      {"silence before any answer",
       Trickle("", 1, milliseconds(4000)),
       {milliseconds(30000), milliseconds(300), milliseconds(15000)},
       "timed out: nothing sent or received for 300 ms"},
      {"silence after a 200 header block",
       Trickle("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n", 1,
               milliseconds(4000)),
       {milliseconds(30000), milliseconds(300), milliseconds(15000)},
       "timed out: nothing sent or received for 300 ms"},
      {"a byte every 50 ms before the header block ends",
       Trickle("HTTP/1.1 200 OK\r\nX-Pad: ", 40, milliseconds(50)),
       {milliseconds(30000), milliseconds(30000), milliseconds(700)},
       "timed out: the exchange took longer than its limit of 700 ms"},
  };
  for (const auto& c : cases) {
    for (const bool fibers : {false, true}) {
      SCOPED_TRACE(c.name + (fibers ? ", fibers sharing a thread" : ", a thread each"));
      LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
      const auto outcomes = RunAll(server.origin(), c.limits, fibers);
      for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(Exchanges()[i].first);
        ASSERT_FALSE(outcomes[i]);
        const std::string& text = outcomes[i].error().text;
        EXPECT_NE(text.find(server.origin()), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(c.cause)) << text;
      }
    }
  }
}

// A service call answered 200 whose body does not arrive whole is no answer:
// the copy may not have been made, and an upload after it would store the
// playlist with no backup. It fails, and may be tried again.
TEST(ExchangeLimits, ServiceCallWhose200AnswerIsNotWholeFails) {
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    std::string name;
    Reply reply;
    std::string cause;
  } cases[] = {
      {"cut after the headers",
       Reply("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 40\r\n\r\n{\"a\"", true),
       "unexpected EOF"},
      {"closed with the headers",
       Reply("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 2\r\n\r\n", true), "unexpected EOF"},
      {"ended by closing the connection", Reply("HTTP/1.1 200 OK\r\n" + json + "\r\n{}", true),
       "response has no length, so a cut answer cannot be told from a whole one"},
      {"a trickle that outlasts the overall limit",
       Trickle("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 400\r\n\r\n", 400, milliseconds(50)),
       "timed out: the exchange took longer than its limit of 700 ms"},
  };
  const platform::TransportLimits limits{milliseconds(30000), milliseconds(30000),
                                         milliseconds(700)};
  for (const auto& c : cases) {
    for (const bool fibers : {false, true}) {
      SCOPED_TRACE(c.name + (fibers ? ", fibers sharing a thread" : ", a thread each"));
      LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
      const auto outcomes = RunAll(server.origin(), limits, fibers);
      for (size_t i = 0; i < outcomes.size(); ++i) {
        if (Exchanges()[i].first == "download") continue;  // a playlist's rules are its own
        SCOPED_TRACE(Exchanges()[i].first);
        ASSERT_FALSE(outcomes[i]);
        EXPECT_TRUE(outcomes[i].error().text.ends_with(c.cause)) << outcomes[i].error().text;
        EXPECT_TRUE(batch::IsTransient(outcomes[i].error()));
      }
    }
  }
}

}  // namespace
}  // namespace work
