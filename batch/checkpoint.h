#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "batch/completion_tracker.h"
#include "batch/keys_reader.h"
#include "batch/tally.h"
#include "platform/error.h"
#include "platform/file.h"

namespace batch {

// What a run is over; a checkpoint holds only for a run over the same.
struct RunIdentity {
  std::string bucket;
  std::string backup_bucket;  // empty: no backup copies
  std::string domain;
  std::string shard;  // "K/N", empty for the whole keys file
  // The kind of work and the options that change what it does to a key:
  // "rewrite" (the default) or "restore", with its options after a blank.
  std::string work = "rewrite";
  bool operator==(const RunIdentity&) const = default;
};

// How far the run's output files went when the keys of a checkpoint's prefix
// were reported, for those it writes to a regular file: a run that goes on
// cuts them back there, so that keys done again after a hard stop have one
// line each.
struct OutputSizes {
  std::optional<uint64_t> report;       // bytes of the --report file
  std::optional<uint64_t> failed_keys;  // bytes of the --failed-keys file
  bool operator==(const OutputSizes&) const = default;
};

// How far a run over a keys file got. Stored as one JSON object, a member a line:
//   {
//     "version": 1,
//     "bucket": "media",
//     "backup_bucket": "media-bak",
//     "domain": "cdn.example.com",
//     "shard": "3/8",
//     "work": "rewrite",
//     "keys_done": 700000,
//     "offset": 34567890,
//     "sha256": "<64 lower-case hexadecimal digits>",
//     "finished": false,
//     "report_bytes": 98765432,
//     "failed_keys_bytes": 120,
//     "job_handled": 700000,
//     "job_rewritten": 650000,
//     ... (a job_ member for each count the kind of work keeps:
//          job_unchanged, job_failed, job_backups_made, ...)
//   }
// The job_ members count the keys of the prefix over every run of the job so
// far, so that a resumed run tells the truth about the whole job; a file
// without them (from an earlier version) counts zero. report_bytes and
// failed_keys_bytes are there only for the files the run writes; a file
// without them (an earlier version's) is appended to as it always was.
struct Checkpoint {
  static constexpr uint32_t kVersion = 1;

  RunIdentity run;
  uint64_t keys_done = 0;  // leading lines of the keys file, all finished
  uint64_t offset = 0;     // bytes of the keys file just after them
  std::string sha256;      // lower-case hexadecimal SHA-256 of those bytes
  bool finished = false;   // the run reached the end of the keys file with every key done
  Tally job;               // the outcomes of the keys_done keys, over every run so far
  OutputSizes outputs;     // where the output files stood just after those keys
  bool operator==(const Checkpoint&) const = default;
};

// The state `tracker` has reached in a run over `run`.
Checkpoint MakeCheckpoint(const RunIdentity& run, const CompletionTracker& tracker, bool finished,
                          const Tally& job = {}, const OutputSizes& outputs = {});

// The file's text: one member a line, strings escaped as JSON, ending in LF.
std::string FormatCheckpoint(const Checkpoint& checkpoint);
// Reads FormatCheckpoint's text. Errors read "checkpoint <path> is malformed: "
// followed by what is wrong.
[[nodiscard]] platform::Result<Checkpoint> ParseCheckpoint(std::string_view text,
                                                           const std::string& path);

// nullopt when no file is at `path` (a fresh run). Errors are the file's open
// or read error, or ParseCheckpoint's; all are configuration errors.
[[nodiscard]] platform::Result<std::optional<Checkpoint>> LoadCheckpoint(const std::string& path);

// Replaces the file at `path` whole or not at all: the text goes into a new
// file beside it, is flushed to disk, renamed over `path`, and the folder is
// flushed. No temporary file stays behind unless the process dies meanwhile.
// Errors read "write checkpoint <path>: <description>".
[[nodiscard]] platform::Status SaveCheckpoint(const std::string& path,
                                              const Checkpoint& checkpoint);

// Fails unless `checkpoint` was made for `run`, saying each difference:
// `checkpoint <path> was made for bucket "a", this run is over "b"` and so on
// for the backup bucket, the domain and the shard, joined by "; ".
[[nodiscard]] platform::Status CheckSameRun(const Checkpoint& checkpoint, const RunIdentity& run,
                                            const std::string& path);

struct ResumeError {
  // True: the keys file is not the one the checkpoint was made over, a
  // configuration error. False: `error` is the source's read error.
  bool keys_file_changed = false;
  platform::Error error;
};

struct Resumed {
  KeysReader keys;            // goes on with the key just after the recorded prefix
  CompletionTracker tracker;  // starts at the recorded prefix
  bool at_end = false;        // nothing follows the prefix: no key is left
};

// Reads the first `checkpoint.offset` bytes of the keys file from `source`
// (which may be a pipe), hashing them as it goes without keeping them, and
// hands the rest to a KeysReader whose line numbers and offsets are those of
// the whole file. Keys appended after the prefix are read as usual. Fails
// when the file is shorter than the prefix, when its prefix hashes otherwise
// ("keys file <name> changed since checkpoint <path> was written: ..."), or
// when the prefix ended in a last line without LF that now goes on.
[[nodiscard]] std::expected<Resumed, ResumeError> Resume(const Checkpoint& checkpoint,
                                                         const std::string& checkpoint_path,
                                                         std::string keys_name,
                                                         KeysReader::Source source);
[[nodiscard]] std::expected<Resumed, ResumeError> Resume(const Checkpoint& checkpoint,
                                                         const std::string& checkpoint_path,
                                                         platform::InputFile keys_file);

// Saves a run's checkpoints: at most once a second while it runs, and once at
// its end.
class CheckpointWriter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kInterval{1};

  CheckpointWriter(
      std::string path, RunIdentity run,
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Whether MaybeSave would save now: a second has passed since the last save
  // (or since the writer was made) and the prefix moved since the last save
  // (the first save needs no move).
  bool Due(const CompletionTracker& tracker) const;
  // Saves the tracker's state when it is due.
  // Returns whether it saved, or the save's error. `job` is what the prefix's
  // keys came to, over every run of the job, and `outputs` where the output
  // files stood just after them (already flushed).
  [[nodiscard]] platform::Result<bool> MaybeSave(const CompletionTracker& tracker,
                                                 const Tally& job = {},
                                                 const OutputSizes& outputs = {});
  // Saves before the first key, so that a checkpoint that cannot be written
  // ends the run before anything is contacted rather than at its end.
  [[nodiscard]] platform::Status Begin(const CompletionTracker& tracker, const Tally& job,
                                       const OutputSizes& outputs = {});
  // Saves at the end of the run, whatever the time. `finished` at the normal
  // end of the keys file; it is recorded only when no key is pending.
  [[nodiscard]] platform::Status Finish(const CompletionTracker& tracker, bool finished,
                                        const Tally& job = {}, const OutputSizes& outputs = {});

  const std::string& path() const { return path_; }

 private:
  platform::Status Save(const CompletionTracker& tracker, bool finished, const Tally& job,
                        const OutputSizes& outputs);

  std::string path_;
  RunIdentity run_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_save_;
  std::optional<uint64_t> saved_keys_done_;
};

}  // namespace batch
