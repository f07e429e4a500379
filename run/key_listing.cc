#include "run/key_listing.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

#include "batch/key_reporter.h"
#include "batch/keys_reader.h"
#include "batch/progress_display.h"
#include "batch/retry_policy.h"
#include "platform/quoted_key.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "run/listing_output.h"
#include "run/run_pace.h"
#include "work/client.h"

namespace run {

namespace {

RunEnding Ended(ExitStatus status, std::vector<ShownLine> lines) {
  return RunEnding{status, std::move(lines)};
}

// `listed` counts each key received, so it can exceed `kept` plus `left_out`: a key with none of
// the suffixes adds to `listed` alone. With 7 listed, 3 kept and 2 left out, the other 2 had no
// wanted suffix.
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

// Why a listed key cannot go into a keys file; null when it can.
const char* LeftOutBecause(std::string_view key) {
  if (key.find('\n') != std::string_view::npos) {
    return ": holds a line feed, so it cannot be a line of a keys file; left out";
  }
  // The service's keys are UTF-8, so these bytes are not a key it holds.
  if (!platform::IsValidUtf8(key)) {
    return ": is not valid UTF-8, so it is not a key as the bucket holds it; left out";
  }
  return nullptr;
}

// Writes the page's keys that end with one of `suffixes` to `keys`, naming
// those that cannot be a line of it.
void KeepListed(const std::vector<storage::ListedObject>& items,
                const std::vector<std::string>& suffixes, ListingOutput& keys, std::FILE* out,
                ListingCounts& counts) {
  for (const storage::ListedObject& item : items) {
    ++counts.listed;
    if (std::none_of(suffixes.begin(), suffixes.end(),
                     [&](const std::string& suffix) { return item.key.ends_with(suffix); })) {
      continue;
    }
    if (const char* left_out = LeftOutBecause(item.key)) {
      ++counts.left_out;
      PrintLine(out, platform::QuoteKey(item.key) + left_out);
      continue;
    }
    ++counts.kept;
    keys.Write(KeysFileLine(item.key));
  }
}

// The markers of the last pages, each by its digest with the page that gave
// it: a listing that hands one back a second time would go round for ever.
// A round longer than these is caught by its keys, which come again out of
// order; so memory stays bounded however long the markers or the listing.
class MarkersSeen {
 public:
  static constexpr size_t kRemembered = 4096;

  // The page that gave `marker` before, or nullopt: then it is noted as
  // given by page `number`.
  std::optional<uint64_t> Earlier(std::string_view marker, uint64_t number) {
    platform::Sha256 hash;
    hash.Update(marker);
    const auto digest = hash.Digest();
    std::string key(digest.begin(), digest.end());
    const auto [seen, fresh] = page_of_.try_emplace(key, number);
    if (!fresh) return seen->second;
    order_.push_back(std::move(key));
    if (order_.size() > kRemembered) {
      page_of_.erase(order_.front());
      order_.pop_front();
    }
    return std::nullopt;
  }

 private:
  std::unordered_map<std::string, uint64_t> page_of_;
  std::deque<std::string> order_;
};

// A listing is in byte order: a page whose keys do not all come after the
// last key of the page before has gone back, and the listing would not end
// or would list keys twice. The error naming both pages, or nullopt.
std::optional<std::string> GoesBack(const std::vector<storage::ListedObject>& items,
                                    const std::optional<std::string>& last_key, uint64_t last_page,
                                    uint64_t number) {
  if (!last_key) return std::nullopt;
  for (const storage::ListedObject& item : items) {
    if (item.key > *last_key) continue;
    return "listing page " + std::to_string(number) + " goes back to " +
           platform::QuoteKey(item.key) + ", which does not come after " +
           platform::QuoteKey(*last_key) + ", the last key of page " + std::to_string(last_page) +
           "; a listing goes in byte order";
  }
  return std::nullopt;
}

RunEnding Interrupted(const StopRequest& stop) {
  const bool term = stop.signal() == SIGTERM;
  return Ended(term ? ExitStatus::kSigterm : ExitStatus::kSigint,
               {std::string("interrupted by ") + (term ? "SIGTERM" : "SIGINT") +
                ": the listing was left unfinished and nothing was written"});
}

// Lists the bucket into `keys`, page by page, until the last page or a stop.
RunEnding ListInto(ListingOutput& keys, work::Client& client, const RunSettings& settings,
                   std::FILE* out, const StopRequest& stop, const RunPace& pace,
                   std::optional<ProgressDisplay>& progress, ListingCounts& counts) {
  const Options& options = settings.options;
  SystemRandomSource random;
  std::string marker;
  MarkersSeen markers;
  std::optional<std::string> last_key;  // of the last page that had any
  uint64_t last_page = 0;
  while (!stop.requested()) {
    const uint64_t number = counts.pages + 1;
    auto page = WithRetries([&] { return client.ListPage(options.prefix, marker, 1000); },
                            options.retries, stop, random);
    // A page that never went because of the stop is the stop's ending.
    if (!page && page.error().kind == platform::ErrorKind::kNotSent) break;
    if (!page) {
      return Ended(ExitStatus::kKeyFailed,
                   {"listing page " + std::to_string(number) + " failed: " + page.error().text});
    }
    if (auto back = GoesBack(page->items, last_key, last_page, number)) {
      return Ended(ExitStatus::kKeyFailed, {std::move(*back)});
    }
    if (!page->items.empty()) {
      last_key = page->items.back().key;
      last_page = number;
    }
    ++counts.pages;
    KeepListed(page->items, options.suffixes, keys, out, counts);
    if (progress) {
      progress->Show([&] {
        const std::string note = pace.Note();
        return "listing: " + CountsText(counts) + (note.empty() ? "" : ", " + note);
      });
    }
    if (page->last()) {
      if (auto committed = keys.Commit(); !committed) {
        return Ended(ExitStatus::kKeyFailed, {committed.error().text});
      }
      return Ended(counts.left_out > 0 ? ExitStatus::kKeyFailed : ExitStatus::kOk, {});
    }
    if (const auto earlier = markers.Earlier(page->marker, number)) {
      return Ended(ExitStatus::kKeyFailed,
                   {"listing page " + std::to_string(number) + " repeats the marker " +
                    platform::QuoteKey(page->marker) + " of page " + std::to_string(*earlier) +
                    "; the listing would never end"});
    }
    marker = std::move(page->marker);
  }
  return Interrupted(stop);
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
  auto keys = ListingOutput::Open(options.list_keys, out);
  if (!keys) return Ended(ExitStatus::kConfig, {keys.error().text});
  if (keys->removed_leftover()) {
    PrintLine(out, "removed " + platform::QuoteKey(keys->temporary()) +
                       ", left by a listing that did not finish");
  }
  // Used only when the caller gives no stop, and then `signals` is set up for it as well.
  // `signals` is declared later and so is destroyed first, while this object still exists.
  StopRequest own_stop;
  StopRequest& stop = env.stop != nullptr ? *env.stop : own_stop;
  std::optional<ScopedStopSignals> signals;
  if (env.stop == nullptr) signals.emplace(stop);
  // Each page is a request of the pace.
  const RunPace pace(options.rate);
  std::unique_ptr<platform::Transport> transport =
      pace.Wrap(MakeTransport(env, options.max_time_seconds), stop);
  work::Client client = work::Client::New(settings.config, *transport);
  std::optional<ProgressDisplay> progress;
  if (options.progress) progress.emplace(env.progress_fd, std::nullopt);

  ListingCounts counts;
  RunEnding ending = ListInto(*keys, client, settings, out, stop, pace, progress, counts);
  if (progress) progress->Finish();
  // Added to whatever ending ListInto gave, after its own lines, so an interrupted or failed
  // listing also reports how far it got.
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
