// A key whose exchange never went because a stop cut its wait for a turn
// (--rate) is left for the next run, not failed, in every kind of work and at
// every step; the exchanges before it went as usual.
#include "work/rewrite_work.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>

#include "emulator/emulator.h"
#include "platform/curl_transport.h"
#include "platform/paced_transport.h"
#include "testing/temp_dir.h"
#include "work/restore_work.h"

namespace work {
namespace {

const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";

// A clock that stands still, so that a request past the burst must wait; the
// wait asks the run to stop, as Ctrl-C would, and is cut short.
class StoppingClock final : public platform::PaceClock {
 public:
  explicit StoppingClock(batch::StopRequest& stop) : stop_(stop) {}
  TimePoint Now() const override { return TimePoint{}; }
  bool WaitUntil(TimePoint) const override {
    stop_.Request(SIGINT);
    return false;
  }

 private:
  batch::StopRequest& stop_;
};

TEST(StoppedExchangeTest, AKeyCutOffByAStopIsAbandoned) {
  const testing_support::TempDir dir("unhost-stopped");
  emulator::Options options;
  options.root = dir.path() + "/store";
  options.access_key = "ak";
  options.secret_key = "sk";
  options.bucket = "videos";
  options.other_buckets = {"videos-bak"};
  auto started = emulator::Emulator::Start(options);
  ASSERT_TRUE(started) << started.error().text;
  emulator::Emulator& service = **started;
  command::Config config;
  config.Domain = service.DownloadDomain();
  config.AccessKey = "ak";
  config.SecretKey = "sk";
  config.Bucket = "videos";
  config.BucketBak = "videos-bak";
  config.ManagementHost = service.ManagementHost();
  config.UploadHost = service.UploadHost();

  RewriteSettings rewrite_settings;
  rewrite_settings.bucket_bak = "videos-bak";
  const RewriteWork rewrite(rewrite_settings, config);
  RestoreSettings restore_settings;
  restore_settings.bucket_bak = "videos-bak";
  const RestoreWork restore(restore_settings, config);
  const std::string backup = "#EXTM3U\nthe backup\n";
  const struct {
    std::string name;
    const batch::KindOfWork* kind;
    int sent;            // before the one that waits
    std::string object;  // afterwards
  } cases[] = {
      {"rewrite: backup copy", &rewrite, 0, kPlaylist},
      {"rewrite: download", &rewrite, 1, kPlaylist},
      {"rewrite: upload", &rewrite, 2, kPlaylist},
      {"restore: stat of the backup", &restore, 0, kPlaylist},
      {"restore: stat of the object", &restore, 1, kPlaylist},
      {"restore: copy back", &restore, 2, kPlaylist},
      {"restore: confirming stat", &restore, 3, backup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "k" + std::to_string(&c - cases) + ".m3u8";
    ASSERT_TRUE(service.Put("videos", key, kPlaylist));
    ASSERT_TRUE(service.Put("videos-bak", key, backup));
    const emulator::Stats before = service.stats();
    batch::StopRequest stop;
    // The first `sent` requests go at once (one slot of the burst is spent
    // beforehand); the next one waits.
    platform::Pacer pacer(1, c.sent);
    (void)pacer.Reserve(platform::PaceClock::TimePoint{});
    platform::PacedTransport transport(pacer, std::make_unique<StoppingClock>(stop),
                                       std::make_unique<platform::CurlTransport>());
    // The worker's one transport is the paced one.
    struct OneTransport final : batch::TransportSource {
      platform::Transport& transport;
      explicit OneTransport(platform::Transport& t) : transport(t) {}
      platform::Transport& NewTransport() override { return transport; }
    } source(transport);
    std::unique_ptr<batch::KeyWorker> worker = c.kind->NewWorker(source, stop);
    batch::KeyRecord record;
    record.key = key;
    record.line = 1;
    while (!worker->Advance(record).done) {
    }
    EXPECT_TRUE(record.abandoned);
    EXPECT_NE(record.outcome.name, batch::kFailed) << record.outcome.error;
    const emulator::Stats after = service.stats();
    EXPECT_EQ(after.download.requests + after.management.requests + after.upload.requests -
                  before.download.requests - before.management.requests - before.upload.requests,
              static_cast<uint64_t>(c.sent));
    EXPECT_EQ(service.Get("videos", key), c.object);
  }
}

}  // namespace
}  // namespace work
