#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/checkpoint.h"
#include "batch/completion_tracker.h"
#include "batch/key_reporter.h"
#include "batch/key_window.h"
#include "batch/keys_reader.h"
#include "batch/kind_of_work.h"
#include "batch/run_ending.h"
#include "batch/stop_request.h"
#include "batch/tally.h"
#include "platform/clock.h"
#include "platform/http.h"

namespace batch {

// Where the keys come from, and how far an earlier run of the job got.
struct KeySource {
  KeysReader keys;
  // Kept only with --checkpoint, since it hashes every key that goes by.
  std::optional<CompletionTracker> tracker;
  bool resumed = false;  // a checkpoint was found and goes on
  Tally job;             // what the earlier runs of the job came to
  OutputSizes outputs;   // where the checkpoint says the earlier runs' output files end
};

// How the engine walks the keys; the options that ask for each.
struct BatchSettings {
  int jobs = 1;             // --jobs: keys worked on at once, one worker each
  bool keep_going = false;  // --keep-going
  bool verbose = false;     // --verbose
  bool summary = false;     // --summary
  bool progress = false;    // --progress
  // --shard K/N: the keys whose line number, counted from 0, leaves
  // shard_index when divided by shard_count.
  uint32_t shard_index = 0;
  uint32_t shard_count = 1;
  std::string checkpoint;  // --checkpoint FILE, named by the line of an interrupted run
  // Said once before the first key.
  std::vector<std::string> notes;
  KeyWindow::Limits window;
};

// What the engine takes from the world around it.
struct BatchEnvironment {
  int progress_fd = 2;
  // A new transport for one worker, asked for in that worker's fiber (and
  // so from several threads at once), whose exchanges go over `loop` there.
  // A transport that waits before it sends (for its turn in a pace) ends its
  // wait once `stop` is asked for.
  std::function<std::unique_ptr<platform::Transport>(const StopRequest& stop,
                                                     platform::FiberLoop& loop)>
      new_transport;
  // More for the --progress line, said after the counts when not empty (the
  // pace, while it is what limits the run).
  std::function<std::string()> progress_note;
  // More for the --summary line, said after its figures when not empty (the
  // pace a service held the run to).
  std::function<std::string()> summary_note;
  // Null: SIGINT and SIGTERM, caught for the run's length.
  StopRequest* stop = nullptr;
  // When a key waiting to try again is due. Null: the steady clock.
  platform::Clock* clock = nullptr;
};

// Walks the keys of `source` through `kind`, up to settings.jobs at a time:
// reads ahead, reports finished keys in keys-file order, and ends once the
// keys are read and done, or a failure or a stop ended the run and the keys
// in flight are done. Its lines and status say how the run ended.
RunEnding RunKeys(const KindOfWork& kind, const BatchSettings& settings, KeySource& source,
                  RunOutputs& outputs, std::FILE* out, const BatchEnvironment& env,
                  std::chrono::steady_clock::time_point started);

}  // namespace batch
