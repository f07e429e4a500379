#include "run/key_listing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "batch/key_reporter.h"
#include "batch/keys_reader.h"
#include "batch/progress_display.h"
#include "batch/retry_policy.h"
#include "platform/file.h"
#include "platform/quoted_key.h"
#include "work/client.h"

namespace run {

namespace {

RunEnding Ended(ExitStatus status, std::vector<ShownLine> lines) {
  return RunEnding{status, std::move(lines)};
}

// Where the keys go: a new file beside FILE that becomes FILE only once it is
// whole, or standard output.
class KeysOutput {
 public:
  static platform::Result<KeysOutput> Open(const std::string& path, std::FILE* standard_output) {
    if (path == "-") return KeysOutput(path, "", standard_output);
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      return platform::Fail("open " + temporary + ": " + platform::SystemErrorText(errno));
    }
    return KeysOutput(path, temporary, ::fdopen(fd, "wb"));
  }
  KeysOutput(KeysOutput&& other) noexcept
      : path_(std::move(other.path_)),
        temporary_(std::move(other.temporary_)),
        file_(std::exchange(other.file_, nullptr)) {}
  // Unless committed, nothing is left behind.
  ~KeysOutput() {
    if (temporary_.empty() || file_ == nullptr) return;
    std::fclose(file_);
    ::unlink(temporary_.c_str());
  }

  void Write(const std::string& line) { std::fwrite(line.data(), 1, line.size(), file_); }

  // Flushes the keys to disk and puts the file in its place.
  platform::Status Commit() {
    if (temporary_.empty()) {
      std::fflush(file_);
      return {};
    }
    const bool written = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (!written || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
      const int cause = written ? errno : error;
      ::unlink(temporary_.c_str());
      return platform::Fail("write " + path_ + ": " + platform::SystemErrorText(cause));
    }
    return {};
  }

 private:
  KeysOutput(std::string path, std::string temporary, std::FILE* file)
      : path_(std::move(path)), temporary_(std::move(temporary)), file_(file) {}
  std::string path_;
  std::string temporary_;  // empty: standard output
  std::FILE* file_;
};

struct ListingCounts {
  uint64_t pages = 0;
  uint64_t listed = 0;
  uint64_t kept = 0;
  uint64_t left_out = 0;
};

std::string CountsText(const ListingCounts& c) {
  return std::to_string(c.pages) + (c.pages == 1 ? " page, " : " pages, ") +
         std::to_string(c.listed) + " keys listed, " + std::to_string(c.kept) + " kept, " +
         std::to_string(c.left_out) + " left out";
}

// Lists the bucket into `keys`, page by page, until the last page or a stop.
RunEnding ListInto(KeysOutput& keys, work::Client& client, const RunSettings& settings,
                   std::FILE* out, const StopRequest& stop,
                   std::optional<ProgressDisplay>& progress, ListingCounts& counts) {
  const Options& options = settings.options;
  const std::string failed = "listing of bucket \"" + settings.config.Bucket + "\" failed: ";
  SystemRandomSource random;
  std::string marker;
  while (!stop.requested()) {
    auto page = WithRetries([&] { return client.ListPage(options.prefix, marker, 1000); },
                            options.retries, stop, random);
    if (!page) return Ended(ExitStatus::kKeyFailed, {failed + page.error().text});
    ++counts.pages;
    for (const storage::ListedObject& item : page->items) {
      ++counts.listed;
      if (!item.key.ends_with(options.suffix)) continue;
      if (item.key.find('\n') != std::string::npos) {
        ++counts.left_out;
        PrintLine(out, platform::QuoteKey(item.key) +
                           ": holds a line feed, so it cannot be a line of a keys file; left out");
        continue;
      }
      ++counts.kept;
      keys.Write(KeysFileLine(item.key));
    }
    if (progress) progress->Show([&] { return "listing: " + CountsText(counts); });
    if (page->last()) {
      if (auto committed = keys.Commit(); !committed) {
        return Ended(ExitStatus::kKeyFailed, {committed.error().text});
      }
      return Ended(counts.left_out > 0 ? ExitStatus::kKeyFailed : ExitStatus::kOk, {});
    }
    // A listing that hands back the marker it was given would never end.
    if (page->marker == marker) {
      return Ended(ExitStatus::kKeyFailed, {failed + "the service gave the same marker twice"});
    }
    marker = std::move(page->marker);
  }
  const bool term = stop.signal() == SIGTERM;
  return Ended(term ? ExitStatus::kSigterm : ExitStatus::kSigint,
               {std::string("interrupted by ") + (term ? "SIGTERM" : "SIGINT") +
                ": the listing was left unfinished and nothing was written"});
}

}  // namespace

RunEnding ListKeys(const RunSettings& settings, std::FILE* out, const RunEnvironment& env,
                   std::chrono::steady_clock::time_point started) {
  const Options& options = settings.options;
  struct stat existing;
  if (options.list_keys != "-" && ::stat(options.list_keys.c_str(), &existing) == 0) {
    return Ended(ExitStatus::kConfig,
                 {"invalid configuration: --list-keys " + platform::QuoteKey(options.list_keys) +
                  " exists; remove it or name another file"});
  }
  auto keys = KeysOutput::Open(options.list_keys, out);
  if (!keys) return Ended(ExitStatus::kConfig, {keys.error().text});
  std::unique_ptr<platform::Transport> transport = MakeTransport(env, options.max_time_seconds);
  work::Client client = work::Client::New(settings.config, *transport);
  StopRequest own_stop;
  StopRequest& stop = env.stop != nullptr ? *env.stop : own_stop;
  std::optional<ScopedStopSignals> signals;
  if (env.stop == nullptr) signals.emplace(stop);
  std::optional<ProgressDisplay> progress;
  if (options.progress) progress.emplace(env.progress_fd, std::nullopt);

  ListingCounts counts;
  RunEnding ending = ListInto(*keys, client, settings, out, stop, progress, counts);
  if (progress) progress->Finish();
  if (options.summary) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char figures[32];
    std::snprintf(figures, sizeof figures, ", %.3f s", elapsed);
    ending.lines.push_back("summary: " + CountsText(counts) + figures);
  }
  return ending;
}

}  // namespace run
