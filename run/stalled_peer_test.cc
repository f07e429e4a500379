// A run whose peer goes silent on some keys' exchanges: each of those keys
// fails at the idle limit with the text that names it, whether its workers
// have threads of their own or share them as fibers, with --overlap and
// without; the other keys are done, and a key whose backup copy went
// unanswered is never stored. The run's idle limit is made short here.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/stop_request.h"
#include "platform/crypto.h"
#include "platform/curl_transport.h"
#include "run/driver.h"
#include "testing/config_json.h"
#include "testing/faulty_bucket.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::FaultyBucket;
using testing_support::RecordedRequest;
using testing_support::Reply;
using namespace std::chrono_literals;

const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";
const std::string kRewritten = "#EXTM3U\n/seg/1.ts\n";

std::pair<int, std::string> RunWithShortIdle(const std::vector<std::string>& args) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  batch::StopRequest stop;
  run::RunEnvironment env;
  env.stop = &stop;
  env.new_transport = [](const platform::TransportLimits& run_limits, platform::FiberLoop* loop) {
    platform::TransportLimits limits = run_limits;
    // Above a second: the test server's queue of connections is short, and
    // one that waits there is set up again after a second.
    limits.idle = 2s;
    return std::make_unique<platform::CurlTransport>(platform::ProxySettings{}, limits, loop);
  };
  const int status = run::RunBatch(args, out, env);
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  return {status, std::move(printed)};
}

TEST(StalledPeer, KeysWhoseExchangeStallsFailAtTheIdleLimit) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
  } cases[] = {
      {"a thread for each worker", {"--jobs", "20"}},
      {"workers sharing threads as fibers", {"--jobs", "100"}},
      {"fibers, with --overlap", {"--jobs", "100", "--overlap"}},
  };
  constexpr int kKeys = 60;
  std::map<std::string, std::string> objects;
  std::string keys;
  for (int i = 0; i < kKeys; ++i) {
    objects["k" + std::to_string(i)] = kPlaylist;
    keys += "k" + std::to_string(i) + "\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every tenth key's copy is never answered, and every tenth key after
    // those its download.
    FaultyBucket bucket(objects, [](const RecordedRequest& r) -> std::optional<Reply> {
      const bool copy = r.target.starts_with("/copy/");
      const bool download = r.method == "GET";
      if (!copy && !download) return std::nullopt;
      // The copy names its key encoded; the download by its path.
      for (int i = 0; i < kKeys; i += 10) {
        const std::string key = "k" + std::to_string(i + (download ? 5 : 0));
        const bool stalls = download
                                ? r.target == "/" + key
                                : r.target.find(platform::Base64UrlEncode("videos:" + key) + "/") !=
                                      std::string::npos;
        if (stalls) {
          Reply silence("");
          silence.trickle = {" "};
          silence.pause = 5000ms;
          return silence;
        }
      }
      return std::nullopt;
    });
    testing_support::TempDir dir;
    const std::string origin = bucket.server().origin();
    const std::string config = dir.Write(
        "config.json", testing_support::ConfigJson({{"domain", origin.substr(7)},
                                                    {"access_key", "ak"},
                                                    {"secret_key", "sk"},
                                                    {"bucket", "videos"},
                                                    {"bucket_bak", "bak"},
                                                    {"keys_file_loc", dir.Write("keys.txt", keys)},
                                                    {"management_host", origin},
                                                    {"upload_host", origin}}));
    std::vector<std::string> args = {"unhost"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // An overall limit below curl's own timer for the connection set-up, so
    // that only the idle limit can end a silent exchange with its text.
    args.insert(args.end(), {"-k", "--max-time", "10", config});
    const auto [status, printed] = RunWithShortIdle(args);
    EXPECT_EQ(status, 2);
    const auto stored = bucket.objects();
    int failed = 0;
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "k" + std::to_string(i);
      SCOPED_TRACE(key);
      const bool copy_stalls = i % 10 == 0;
      const bool download_stalls = i % 10 == 5;
      EXPECT_EQ(stored.at(key), copy_stalls || download_stalls ? kPlaylist : kRewritten);
      if (copy_stalls) {
        ++failed;
        EXPECT_NE(printed.find("backup copy of key \"" + key +
                               "\" into bucket \"bak\" failed: Post " + origin + "/copy/"),
                  std::string::npos);
      }
      if (download_stalls) {
        ++failed;
        EXPECT_NE(printed.find("Get " + origin + "/" + key +
                               ": timed out: nothing sent or received for 2 seconds\n"),
                  std::string::npos)
            << printed;
      }
    }
    size_t idle_lines = 0;
    for (size_t at = 0; (at = printed.find("timed out: nothing sent or received for 2 seconds\n",
                                           at)) != std::string::npos;
         ++at) {
      ++idle_lines;
    }
    EXPECT_EQ(idle_lines, static_cast<size_t>(failed)) << printed;
  }
}

}  // namespace
