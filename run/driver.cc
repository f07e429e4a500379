#include "run/driver.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/display_text.h"
#include "platform/file.h"
#include "platform/runtime_libraries.h"
#include "run/checkpoint.h"
#include "run/client.h"
#include "run/config.h"
#include "run/exit_status.h"
#include "run/key_work.h"
#include "run/keys_reader.h"
#include "run/options.h"
#include "run/output_paths.h"
#include "run/progress_display.h"
#include "run/quoted_key.h"
#include "storage/zone_table.h"

namespace run {

namespace {

using Clock = std::chrono::steady_clock;

// Every message is one line: texts from outside (a server's body, a key) may
// hold line breaks or terminal escapes, which are shown escaped.
void PrintLine(std::FILE* out, const std::string& message) {
  const std::string text = platform::OneLine(message);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// A file the run writes as it goes (--failed-keys, --report), flushed after
// every line so that it is complete up to the last key handled whatever ends
// the run.
class OutputFile {
 public:
  static platform::Result<OutputFile> Open(const std::string& path, bool append) {
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) {
      return platform::Fail("open " + path + ": " + platform::SystemErrorText(errno));
    }
    return OutputFile(file);
  }
  OutputFile(OutputFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  }

 private:
  explicit OutputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

// One key of the keys file on its way through the run.
struct Slot {
  std::string key;
  uint64_t line = 0;  // from 1
  uint64_t tracker_index = 0;
  bool ours = true;  // false: another shard's, nothing to do
  bool started = false;
  bool finished = false;
  KeyWork work;
};

// Keys in keys-file order, from the oldest one not yet reported: workers take
// the next one not started, the driver reports finished ones from the front.
// Bounded, so memory does not grow with the keys file.
struct Window {
  std::mutex mutex;
  std::condition_variable work_ready;  // a key to start, or the end
  std::condition_variable key_done;
  std::deque<Slot> slots;  // push_back and pop_front keep references to the others
  size_t next_start = 0;   // index into slots of the next key to start
  bool no_more_starts = false;
  bool closing = false;
};

// Takes keys from the window and works them until the window closes.
void RunWorker(Window& window, Client& client, const KeyWorkSettings& settings, bool keep_going,
               const StopRequest& stop) {
  SystemRandomSource random;
  std::unique_lock lock(window.mutex);
  while (true) {
    window.work_ready.wait(lock, [&] {
      return window.closing || (!window.no_more_starts && window.next_start < window.slots.size());
    });
    // Once a stop is asked for, no key starts.
    if (stop.requested()) window.no_more_starts = true;
    // Another shard's keys come marked as started and finished: skip them.
    while (window.next_start < window.slots.size() && window.slots[window.next_start].started) {
      ++window.next_start;
    }
    if (window.no_more_starts || window.next_start >= window.slots.size()) {
      if (window.closing) return;
      continue;
    }
    Slot& slot = window.slots[window.next_start++];
    slot.started = true;
    const std::string key = slot.key;
    const uint64_t line = slot.line;
    lock.unlock();
    KeyWork work = DoKey(client, key, line, settings, stop, random);
    lock.lock();
    // Without --keep-going no key after a failing one may start: set here,
    // before this worker could take the next key.
    if (work.outcome.outcome == KeyResult::kFailed && !keep_going) window.no_more_starts = true;
    slot.work = std::move(work);
    slot.finished = true;
    window.key_done.notify_all();
  }
}

std::string ShardText(const Shard& shard) {
  if (shard.count <= 1) return {};
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

// A key ending in CR is written with CR LF, so that reading the file back
// (which takes one CR before an LF as part of the line end) gives it whole.
std::string KeysFileLine(std::string_view key) {
  std::string line(key);
  line += key.ends_with('\r') ? "\r\n" : "\n";
  return line;
}

}  // namespace

int RunBatch(std::span<const std::string> args, std::FILE* out, const RunEnvironment& env) {
  const auto started = Clock::now();
  const CommandLine command = ParseCommandLine(args);
  switch (command.action) {
    case CommandAction::kNoArguments:
      PrintLine(out, "./unhost <config_file_path>");
      return ToInt(ExitStatus::kOk);
    case CommandAction::kHelp:
      std::fputs(HelpText().c_str(), out);
      return ToInt(ExitStatus::kOk);
    case CommandAction::kVersion:
      std::fputs(VersionText(UNHOST_VERSION, storage::ManagementHost(),
                             storage::ZoneTable(0)->FormUploaderUploadHosts().front(),
                             platform::RuntimeLibraries())
                     .c_str(),
                 out);
      return ToInt(ExitStatus::kOk);
    case CommandAction::kUsageError: {
      const size_t split = command.usage_error.find('\n');
      PrintLine(out, command.usage_error.substr(0, split));
      if (split != std::string::npos) PrintLine(out, command.usage_error.substr(split + 1));
      return ToInt(ExitStatus::kConfig);
    }
    case CommandAction::kRun:
      break;
  }
  const Options& options = command.options;

  auto config = loadCfg(command.config_path);
  if (!config) {
    PrintLine(out, config.error().text);
    return ToInt(ExitStatus::kConfig);
  }
  // A backup into the bucket itself would be the object itself: the copy is
  // refused as existing and the original then overwritten, leaving no backup.
  if (!config->BucketBak.empty() && config->BucketBak == config->Bucket) {
    PrintLine(out, "invalid configuration: bucket_bak is the same bucket as bucket (\"" +
                       config->Bucket + "\"), so no backup could be kept");
    return ToInt(ExitStatus::kConfig);
  }
  if (auto spared = CheckOutputPaths(options, command.config_path, config->KeysFileLoc); !spared) {
    PrintLine(out, spared.error().text);
    return ToInt(ExitStatus::kConfig);
  }

  const RunIdentity identity{config->Bucket, config->BucketBak, config->Domain,
                             ShardText(options.shard)};
  std::optional<Checkpoint> checkpoint;
  if (!options.checkpoint.empty()) {
    auto loaded = LoadCheckpoint(options.checkpoint);
    if (!loaded) {
      PrintLine(out, loaded.error().text);
      return ToInt(ExitStatus::kConfig);
    }
    checkpoint = std::move(*loaded);
    if (checkpoint) {
      if (auto same = CheckSameRun(*checkpoint, identity, options.checkpoint); !same) {
        PrintLine(out, same.error().text);
        return ToInt(ExitStatus::kConfig);
      }
      if (checkpoint->finished) {
        PrintLine(out, "checkpoint " + options.checkpoint + " says this run already finished (" +
                           std::to_string(checkpoint->keys_done) +
                           " keys); nothing to do. Remove it to run again.");
        return ToInt(ExitStatus::kOk);
      }
    }
  }

  auto file = platform::InputFile::Open(config->KeysFileLoc);
  if (!file) {
    PrintLine(out, file.error().text);
    return ToInt(ExitStatus::kKeysFile);
  }
  std::optional<KeysReader> keys;
  // How far the run got, for its checkpoint: kept only when there is one, since
  // it hashes every key that goes by.
  std::optional<CompletionTracker> tracker;
  if (!options.checkpoint.empty()) tracker.emplace();
  if (checkpoint) {
    auto resumed = Resume(*checkpoint, options.checkpoint, std::move(*file));
    if (!resumed) {
      PrintLine(out, resumed.error().error.text);
      return ToInt(resumed.error().keys_file_changed ? ExitStatus::kConfig : ExitStatus::kKeysFile);
    }
    keys.emplace(std::move(resumed->keys));
    tracker.emplace(std::move(resumed->tracker));
  } else {
    keys.emplace(std::move(*file));
  }

  // A run that goes on from a checkpoint adds to what the earlier runs wrote.
  std::optional<OutputFile> failed_keys;
  std::optional<OutputFile> report_file;
  for (auto [path, file] :
       {std::pair{&options.failed_keys, &failed_keys}, std::pair{&options.report, &report_file}}) {
    if (path->empty()) continue;
    auto opened = OutputFile::Open(*path, checkpoint.has_value());
    if (!opened) {
      PrintLine(out, opened.error().text);
      return ToInt(ExitStatus::kConfig);
    }
    file->emplace(std::move(*opened));
  }
  std::optional<CheckpointWriter> checkpoint_writer;
  if (!options.checkpoint.empty()) checkpoint_writer.emplace(options.checkpoint, identity);

  std::optional<ProgressDisplay> progress;
  if (options.progress) {
    std::optional<uint64_t> total = CountLines(config->KeysFileLoc);
    if (total && checkpoint) *total -= std::min(*total, checkpoint->keys_done);
    if (total) {
      // Only this shard's share of the lines still to come: those of the
      // lines [first, first + total) that leave the shard's index.
      const uint64_t first = checkpoint ? checkpoint->keys_done : 0;
      const Shard& shard = options.shard;
      const auto below = [&](uint64_t end) {
        return end / shard.count + (end % shard.count > shard.index ? 1 : 0);
      };
      *total = below(first + *total) - below(first);
    }
    progress.emplace(env.progress_fd, total);
  }

  StopRequest own_stop;
  StopRequest& stop = env.stop != nullptr ? *env.stop : own_stop;
  std::optional<ScopedStopSignals> signals;
  if (env.stop == nullptr) signals.emplace(stop);

  // Each worker owns its transport and so its connections: at most one per
  // endpoint and worker, kept alive for the run.
  platform::TransportLimits limits;
  limits.overall = std::chrono::seconds(options.max_time_seconds);
  const int jobs = options.jobs;
  std::vector<std::unique_ptr<platform::Transport>> transports;
  std::vector<Client> clients;
  transports.reserve(jobs);
  clients.reserve(jobs);
  for (int i = 0; i < jobs; ++i) {
    transports.push_back(env.new_transport
                             ? env.new_transport(limits)
                             : std::make_unique<platform::CurlTransport>(
                                   platform::ProxySettings::FromEnvironment(), limits));
    clients.push_back(Client::New(*config, *transports.back()));
  }

  KeyWorkSettings settings;
  settings.bucket_bak = config->BucketBak;
  settings.dry_run = options.dry_run;
  settings.dry_run_changes = options.dry_run && options.verbose;
  settings.retries = options.retries;

  Window window;
  std::vector<std::thread> workers;
  workers.reserve(jobs);
  for (int i = 0; i < jobs; ++i) {
    workers.emplace_back(RunWorker, std::ref(window), std::ref(clients[i]), std::cref(settings),
                         options.keep_going, std::cref(stop));
  }

  RunCounts counts;
  bool any_failed = false;
  bool stopped_at_failure = false;
  bool keys_ended = false;
  std::optional<platform::Error> write_error;
  // The reader runs ahead of the oldest unreported key by this many keys.
  const size_t window_size = static_cast<size_t>(jobs) * 4;

  // Reports one finished key, in keys-file order.
  auto report = [&](Slot& slot) {
    if (!slot.ours) {
      if (tracker) tracker->Done(slot.tracker_index);
      return;
    }
    const KeyOutcome& outcome = slot.work.outcome;
    counts.Add(outcome);
    if (outcome.outcome == KeyResult::kFailed) {
      any_failed = true;
      PrintLine(out,
                options.keep_going ? QuoteKey(outcome.key) + ": " + outcome.error : outcome.error);
      if (failed_keys) failed_keys->Write(KeysFileLine(outcome.key));
    } else if (outcome.outcome == KeyResult::kWouldRewrite) {
      PrintLine(out, DryRunLine(outcome.key, outcome.lines_changed));
      for (const auto& change : slot.work.changes) PrintLine(out, change);
    } else if (options.verbose) {
      PrintLine(out, VerboseLine(outcome));
    }
    if (report_file) report_file->Write(ReportLine(outcome) + "\n");
    // A failure without --keep-going stays unfinished, so that a resumed run
    // begins with it.
    if (outcome.outcome != KeyResult::kFailed || options.keep_going) {
      if (tracker) tracker->Done(slot.tracker_index);
    } else {
      stopped_at_failure = true;
    }
    if (progress) progress->Update(counts);
  };

  std::unique_lock lock(window.mutex);
  while (true) {
    // Read ahead while the window has room.
    while (!keys_ended && !stopped_at_failure && !stop.requested() &&
           window.slots.size() < window_size) {
      lock.unlock();
      std::optional<std::string> key = keys->Next();
      lock.lock();
      if (!key) {
        keys_ended = true;
        break;
      }
      Slot slot;
      slot.line = keys->lines_done();
      if (tracker) slot.tracker_index = tracker->Add(*key, keys->line_end());
      slot.ours =
          options.shard.count <= 1 || (slot.line - 1) % options.shard.count == options.shard.index;
      slot.key = std::move(*key);
      // Another shard's key is never taken by a worker.
      if (!slot.ours) slot.started = slot.finished = true;
      window.slots.push_back(std::move(slot));
      window.work_ready.notify_one();
    }
    // Report finished keys from the front.
    // An abandoned key was not handled: it and everything after it are for
    // the next run.
    while (!stopped_at_failure && !window.slots.empty() && window.slots.front().finished &&
           !window.slots.front().work.abandoned) {
      Slot slot = std::move(window.slots.front());
      window.slots.pop_front();
      // Zero when the front is another shard's key that no worker has passed.
      if (window.next_start > 0) --window.next_start;
      lock.unlock();
      report(slot);
      if (checkpoint_writer) {
        if (auto saved = checkpoint_writer->MaybeSave(*tracker); !saved)
          write_error = saved.error();
      }
      lock.lock();
    }
    if (stopped_at_failure || stop.requested()) {
      // Nothing new starts; the run ends once the keys in flight are done
      // (and those that can be reported have been, above).
      window.no_more_starts = true;
      const bool in_flight = std::any_of(window.slots.begin(), window.slots.end(),
                                         [](auto& s) { return s.started && !s.finished; });
      if (!in_flight) break;
    } else if (keys_ended && window.slots.empty()) {
      break;
    }
    window.key_done.wait_for(lock, std::chrono::milliseconds(100));
    if (progress) progress->Update(counts);
  }
  window.closing = true;
  window.work_ready.notify_all();
  lock.unlock();
  for (auto& worker : workers) worker.join();

  // What stopped the run decides the status and the last lines.
  ExitStatus status = ExitStatus::kOk;
  const bool finished = keys_ended && !stopped_at_failure && !stop.requested() && !keys->error();
  if (stopped_at_failure) {
    status = ExitStatus::kKeyFailed;
  } else if (stop.requested() && !(keys_ended && window.slots.empty())) {
    status = stop.signal() == SIGTERM ? ExitStatus::kSigterm : ExitStatus::kSigint;
  } else if (keys->error()) {
    // Keys after this point were never handled: the run did not finish.
    PrintLine(out, keys->error()->text);
    status = ExitStatus::kKeysFile;
  } else if (any_failed) {
    status = ExitStatus::kKeyFailed;
  }
  if (progress) progress->Finish();
  if (checkpoint_writer) {
    if (auto saved = checkpoint_writer->Finish(*tracker, finished); !saved) {
      write_error = saved.error();
    }
  }
  if (status == ExitStatus::kSigint || status == ExitStatus::kSigterm) {
    // The first key not handled is the window's front, or the next to read.
    const uint64_t go_on_from =
        window.slots.empty() ? keys->lines_done() + 1 : window.slots.front().line;
    PrintLine(
        out,
        std::string("interrupted by ") + (status == ExitStatus::kSigterm ? "SIGTERM" : "SIGINT") +
            ": " + std::to_string(counts.handled) +
            " keys handled; a new run can go on from line " + std::to_string(go_on_from) +
            " of the keys file" +
            (checkpoint_writer ? " (--checkpoint " + options.checkpoint + " records it)" : ""));
  }
  if (write_error) PrintLine(out, write_error->text);
  if (options.summary) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    PrintLine(out, SummaryLine(counts, elapsed));
  }
  return ToInt(status);
}

}  // namespace run
