#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/stop_request.h"
#include "batch/tally.h"
#include "platform/compute_pool.h"
#include "platform/fiber_loop.h"
#include "platform/http.h"

namespace batch {

// What became of one key, as its kind of work tells it: everything the
// engine shows, writes and counts of the key, in the kind's own words.
struct KeyOutcome {
  std::string_view name;  // one of the counts its kind declares, or kFailed
  // Further counts the key adds to ("backups_made").
  std::vector<std::string_view> also_counted;
  int attempts = 1;  // of the key's exchanges together
  // Shown on standard output whatever the options (a dry run's lines).
  std::vector<std::string> lines;
  // Shown with --verbose when `lines` is empty and the key did not fail.
  std::string verbose_line;
  // The kind's members of the key's report line, after "line", "key" and
  // "outcome", each beginning with a comma.
  std::string report_members;
  // Figures of the key beyond its counts, each a name and a number, that its
  // kind adds to the run's and the job's tallies (KindOfWork::AddFigures), so
  // that the checkpoint keeps them and the kind's end lines can tell them.
  std::vector<std::pair<std::string, uint64_t>> figures;
  // For a failure: the message, and whether it names the key by itself.
  std::string error;
  bool error_names_key = false;
  // For a failure that every other key would meet as well (refused
  // credentials, no such bucket): the line that says why the run stops, even
  // under --keep-going.
  std::string stops_run;

  bool failed() const { return name == kFailed; }
};

// A key's record while it is worked on. Its work is done in steps, and a step
// whose exchange failed for a while is taken up again later, by any worker:
// a key waiting to try again holds no worker, only this record.
struct KeyRecord {
  std::string key;
  uint64_t line = 0;           // in the keys file, from 1
  bool ours = true;            // false: another shard's, nothing to do
  uint64_t tracker_index = 0;  // in the run's CompletionTracker, with --checkpoint
  int step = 0;                // the kind of work's own
  // Tries after the first of the current step's exchange, and of all the
  // key's exchanges together.
  int step_retries = 0;
  int retried = 0;
  // A try of the current exchange may have taken effect without its answer
  // coming back.
  bool lost_answer = false;
  // The key keeps a playlist between steps: a run bounds how many keys do.
  bool holds_playlist = false;
  // The kind's own facts of the key between its steps.
  std::any facts;
  // Set once the work is done.
  KeyOutcome outcome;
  // Left before its work was done because a stop was asked for: not handled.
  bool abandoned = false;
};

// What a kind of work says after taking a key as far as it could.
struct Progress {
  bool done = true;
  std::chrono::milliseconds wait{0};  // when not done: take the key up again after this long
};

// One worker's hands for a kind of work: made once per worker over its own
// transports, used by that worker alone.
class KeyWorker {
 public:
  virtual ~KeyWorker() = default;
  [[nodiscard]] virtual Progress Advance(KeyRecord& record) = 0;
};

// Where a worker gets its transports while it is made: each one is the
// worker's own, used by one fiber at a time, and outlives the worker. A kind
// asks for one, or for more when one key's exchanges go out at once.
class TransportSource {
 public:
  virtual ~TransportSource() = default;
  [[nodiscard]] virtual platform::Transport& NewTransport() = 0;
  // The loop the worker runs in, where exchanges of one key that go out at
  // once run as fibers of their own; null for a worker made outside any loop,
  // whose exchanges then go one after another.
  virtual platform::FiberLoop* loop() { return nullptr; }
  // Where the worker's long computations go (ComputePool::Run), so that
  // the exchanges of the fibers beside it on its thread go on meanwhile;
  // null for none.
  virtual platform::ComputePool* aside() { return nullptr; }
};

// What one worker of a kind holds at once, which the engine sizes a run by.
struct WorkerNeeds {
  // Exchanges in flight at once: its own and those it sends beside it, each
  // in a fiber of its own.
  size_t exchanges = 1;
  // Connections it keeps alive over all its transports (one to each
  // endpoint a transport speaks to), each an open file.
  size_t connections = 1;
};

// One kind of work on a key (the rewrite, the restore, ...). The engine walks
// keys, windows, checkpoints and reports knowing a kind only by this.
class KindOfWork {
 public:
  virtual ~KindOfWork() = default;
  // The counts its keys come to, in the order the summary says them, kFailed
  // among them.
  virtual std::span<const CountName> counts() const = 0;
  // A worker over transports it asks of `transports`, during this call only.
  // `stop` asks for the work to end early. Called in the worker's own
  // fiber, so several workers may be made at once, on several threads.
  virtual std::unique_ptr<KeyWorker> NewWorker(TransportSource& transports,
                                               const StopRequest& stop) const = 0;
  // What each of its workers holds at once; one exchange over one
  // connection by default.
  virtual WorkerNeeds needs() const;
  // Adds the figures of a finished key to `tally`, the run's or the job's so
  // far, once its counts are counted; keys come in keys-file order. By
  // default each figure as it stands, under its name. A kind whose figures
  // have names of no fixed number (one per host, say) keeps their number
  // bounded here.
  virtual void AddFigures(Tally& tally, const KeyOutcome& outcome) const;
  // The lines the kind says at the end of every run, before --summary's,
  // from what the whole job came to; none by default.
  virtual std::vector<std::string> EndLines(const Tally& job) const;
};

// Leaves the key undone because a stop was asked for.
Progress Abandon(KeyRecord& record);

// Whether a finished key ends the run: a failure without --keep-going, or a
// failure every key would meet. The one place that decides it.
bool StopsTheRun(const KeyOutcome& outcome, bool keep_going);

}  // namespace batch
