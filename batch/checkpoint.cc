/*
 * Keeps the progress of a pass over a keys file as a small JSON file and lets a later pass go on
 * from it. CheckpointWriter decides when to save; the tracker's state is then snapshotted,
 * formatted as text and put in place by a rename. On the way back the file is loaded, parsed and
 * checked, its run identity can be compared with the present one, and Resume rereads the covered
 * prefix to compare its hash. The hash state built in that reread moves into the new
 * CompletionTracker, while the KeysReader starts right behind the prefix.
 */
#include "batch/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/sha256.h"

namespace batch {
namespace {

// A checkpoint is a few hundred bytes, or a few megabytes for a kind that
// keeps figures under names of its own (a survey's, one per origin, at most
// some 20,000 of them); anything far larger is some other file named by
// mistake, and is not read whole.
constexpr size_t kMaxCheckpointSize = 16 << 20;

// Stands for a member the file did not have.
constexpr uint64_t kMissing = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kJobPrefix = "job_";

// Escapes nothing, so the result suits error texts but not JSON, where FormatCheckpoint uses
// Quoted.
std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// True for empty text too, so the caller has to check the length itself.
bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// `literal` goes in unchanged, so it must already be valid JSON: a number, true or false, or a
// string from Quoted. `last` leaves out the comma, which JSON forbids after the final member.
void AppendMember(std::string& out, std::string_view name, std::string_view literal, bool last) {
  out += "  ";
  platform::json::AppendString(out, name);
  out += ": ";
  out += literal;
  out += last ? "\n" : ",\n";
}

platform::Status WriteAll(int fd, std::string_view bytes) {
  // write may take fewer bytes than it is offered. If it takes 4 of 10, the loop drops those 4 and
  // offers the other 6.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // The signal came before any byte was taken, so the same bytes can be offered again.
      if (errno == EINTR) continue;
      return platform::Fail(platform::SystemErrorText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Flushes the folder's entries, so that a rename within it survives a crash.
platform::Status SyncFolder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return platform::Fail(platform::SystemErrorText(errno));
  const int synced = ::fsync(fd);
  // Some file systems cannot flush a folder; the rename is then as safe as they make it.
  const int error = synced != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  // `error` was copied before close, which may set errno itself.
  if (error != 0) return platform::Fail(platform::SystemErrorText(error));
  return {};
}

// Writes `text` into a new file beside `path` and renames it over `path`.
platform::Status ReplaceFile(const std::string& path, std::string_view text) {
  // The system calls stop at a NUL, so "a\0b" would otherwise replace a file named "a".
  if (path.find('\0') != std::string::npos) {
    return platform::Fail(platform::SystemErrorText(EINVAL));
  }
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name such as "run.json" has no parent path; its entry is in the working directory.
  if (folder.empty()) folder = ".";
  // Named after this process, so that runs saving beside each other never meet;
  // O_EXCL steps over a name a dead process left.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // For "run.json" and process 4321 the first try is "run.json.tmp.4321.0". The file sits beside
    // `path` because rename cannot cross file systems.
    temporary = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    do {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // Only a taken name is worth another number; any other error would come back each time. After
    // 100 taken names errno is still EEXIST, and that is what gets reported.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return platform::Fail(platform::SystemErrorText(errno));

  // Takes the error by value, so that close and unlink cannot alter the code that is reported.
  auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return platform::Fail(platform::SystemErrorText(error));
  };
  // WriteAll has already turned errno into text, so this path cleans up by itself instead of
  // calling `fail`, which wants a number.
  if (auto written = WriteAll(fd, text); !written) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return written;
  }
  // The bytes must be on disk before the rename. In the other order a crash could leave `path`
  // naming an empty or partial file, with the earlier checkpoint already gone.
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  // Cleared before the result is looked at, so that `fail` does not close the number again; by
  // then it could belong to another open file.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // An error from here is returned although the new file already stands at `path`.
  return SyncFolder(folder);
}

// The counts of the job: every member "job_<name>" but job_handled, whatever
// names the kind of work gave them.
platform::Status ReadCounts(std::string_view text, const std::vector<std::string>& members,
                            Tally& job) {
  std::vector<std::string> names;
  for (const std::string& member : members) {
    // Takes "job_errors" but passes over "note" without complaint; job_handled has a field of its
    // own in ParseCheckpoint.
    if (member.starts_with(kJobPrefix) && member != "job_handled") names.push_back(member);
  }
  if (names.empty()) return {};
  // Sized once and not grown afterwards: each field holds a pointer to its element, and a
  // reallocation would leave those pointers dangling.
  std::vector<uint64_t> values(names.size());
  std::vector<platform::json::Field> fields;
  fields.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    fields.push_back({.json_name = names[i], .target = &values[i], .name_from_input = true});
  }
  // A second pass over the same text, since the names of the counts are known only after the
  // first. `job` is touched only once the whole pass has succeeded.
  auto decoded = platform::json::DecodeFirstValue(text, "Checkpoint", fields);
  if (!decoded) return std::unexpected(platform::Error{decoded.error().text});
  for (size_t i = 0; i < names.size(); ++i) {
    job.Set(std::string_view(names[i]).substr(kJobPrefix.size()), values[i]);
  }
  return {};
}

std::string ChangedText(const std::string& keys_name, const std::string& checkpoint_path,
                        const std::string& what) {
  return "keys file " + keys_name + " changed since checkpoint " + checkpoint_path +
         " was written: " + what;
}

}  // namespace

// keys_done, offset and sha256 describe one and the same prefix, so the tracker must not advance
// between the three calls. Resume hashes the first `offset` bytes and expects exactly this digest.
Checkpoint MakeCheckpoint(const RunIdentity& run, const CompletionTracker& tracker, bool finished,
                          const Tally& job, const OutputSizes& outputs) {
  return Checkpoint{.run = run,
                    .keys_done = tracker.keys_done(),
                    .offset = tracker.offset(),
                    .sha256 = tracker.sha256(),
                    .finished = finished,
                    .job = job,
                    .outputs = outputs};
}

std::string FormatCheckpoint(const Checkpoint& checkpoint) {
  using platform::json::Quoted;
  std::string out = "{\n";
  AppendMember(out, "version", std::to_string(Checkpoint::kVersion), false);
  AppendMember(out, "bucket", Quoted(checkpoint.run.bucket), false);
  AppendMember(out, "backup_bucket", Quoted(checkpoint.run.backup_bucket), false);
  AppendMember(out, "domain", Quoted(checkpoint.run.domain), false);
  AppendMember(out, "shard", Quoted(checkpoint.run.shard), false);
  AppendMember(out, "work", Quoted(checkpoint.run.work), false);
  AppendMember(out, "keys_done", std::to_string(checkpoint.keys_done), false);
  AppendMember(out, "offset", std::to_string(checkpoint.offset), false);
  AppendMember(out, "sha256", Quoted(checkpoint.sha256), false);
  AppendMember(out, "finished", checkpoint.finished ? "true" : "false", false);
  for (const auto& [name, size] :
       {std::pair{"report_bytes", checkpoint.outputs.report},
        std::pair{"failed_keys_bytes", checkpoint.outputs.failed_keys}}) {
    // A size that is not set leaves no member at all, which ParseCheckpoint can tell from a size
    // of 0.
    if (size) AppendMember(out, name, std::to_string(*size), false);
  }
  const Tally& job = checkpoint.job;
  const auto& counts = job.counts();
  // Ends the object when there are no counts; otherwise the last count does, and this member needs
  // its comma.
  AppendMember(out, "job_handled", std::to_string(job.handled()), counts.empty());
  for (size_t i = 0; i < counts.size(); ++i) {
    AppendMember(out, std::string(kJobPrefix) + counts[i].first, std::to_string(counts[i].second),
                 i + 1 == counts.size());
  }
  out += "}\n";
  return out;
}

platform::Result<Checkpoint> ParseCheckpoint(std::string_view text, const std::string& path) {
  auto malformed = [&](const std::string& what) {
    return platform::Fail("checkpoint " + path + " is malformed: " + what);
  };
  Checkpoint checkpoint;
  // 0 means no version, so a file that lacks the member and one that says 0 are refused alike.
  uint32_t version = 0;
  // 0 is a valid value for both members, as in a checkpoint saved before any key was done, so
  // absence needs a mark of its own.
  checkpoint.keys_done = kMissing;
  checkpoint.offset = kMissing;
  uint64_t handled = 0;
  uint64_t report_bytes = 0, failed_keys_bytes = 0;
  bool report_seen = false, failed_keys_seen = false;
  // A file from before the work was recorded was made by a rewrite.
  checkpoint.run.work = "rewrite";
  const std::array<platform::json::Field, 13> fields = {{
      {"version", &version},
      {"bucket", &checkpoint.run.bucket},
      {"backup_bucket", &checkpoint.run.backup_bucket},
      {"domain", &checkpoint.run.domain},
      {"shard", &checkpoint.run.shard},
      {"work", &checkpoint.run.work},
      {"keys_done", &checkpoint.keys_done},
      {"offset", &checkpoint.offset},
      {"sha256", &checkpoint.sha256},
      {"finished", &checkpoint.finished},
      {"report_bytes", &report_bytes, &report_seen},
      {"failed_keys_bytes", &failed_keys_bytes, &failed_keys_seen},
      {"job_handled", &handled},
  }};
  std::vector<std::string> others;
  auto decoded = platform::json::DecodeFirstValue(text, "Checkpoint", fields, &others);
  if (!decoded) {
    // Matches the reader's exact wording; if that changes, an empty file is still refused, but
    // with the less helpful text.
    return malformed(decoded.error().text == "EOF" ? "it is empty" : decoded.error().text);
  }
  if (auto counted = ReadCounts(text, others, checkpoint.job); !counted) {
    return malformed(counted.error().text);
  }
  checkpoint.job.SetHandled(handled);
  if (report_seen) checkpoint.outputs.report = report_bytes;
  if (failed_keys_seen) checkpoint.outputs.failed_keys = failed_keys_bytes;
  if (*decoded == platform::json::Decoded::kNull) return malformed("it is null, not an object");
  if (version == 0) return malformed("it has no version");
  // Checked ahead of the members below, so that a file of another version is reported as such and
  // not as one lacking keys_done.
  if (version != Checkpoint::kVersion) {
    return platform::Fail("checkpoint " + path + " has version " + std::to_string(version) +
                          ", and this program reads only version " +
                          std::to_string(Checkpoint::kVersion));
  }
  if (checkpoint.keys_done == kMissing) return malformed("it has no keys_done");
  if (checkpoint.offset == kMissing) return malformed("it has no offset");
  // Resume compares this text directly with HexDigest, so the case of the letters matters as well
  // as the length.
  if (checkpoint.sha256.size() != 64 || !IsLowerHex(checkpoint.sha256)) {
    return malformed("sha256 is not 64 lower-case hexadecimal digits");
  }
  // Every line takes at least one byte, and a prefix of bytes at least one line.
  if (checkpoint.keys_done > checkpoint.offset ||
      (checkpoint.offset > 0) != (checkpoint.keys_done > 0)) {
    // 3 keys in 2 bytes are refused, and so are 0 keys in 5 bytes. 3 keys in 3 bytes pass, being
    // three empty lines, and so do 0 keys in 0 bytes.
    return malformed(std::to_string(checkpoint.keys_done) + " keys cannot take " +
                     std::to_string(checkpoint.offset) + " bytes");
  }
  return checkpoint;
}

// No file at `path` is a normal answer, nullopt, and not an error. A file that exists but cannot
// be opened, read or parsed is an error, so it is not mistaken for a fresh start.
platform::Result<std::optional<Checkpoint>> LoadCheckpoint(const std::string& path) {
  std::error_code ignored;
  if (path.find('\0') == std::string::npos &&
      std::filesystem::status(path, ignored).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string text;
  std::array<char, 4096> chunk;
  for (;;) {
    auto n = file->Read(chunk);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    text.append(chunk.data(), *n);
    // Tested after each chunk, so at most 4096 bytes beyond the limit are held. A file of exactly
    // the limit is still parsed.
    if (text.size() > kMaxCheckpointSize) {
      return platform::Fail("checkpoint " + path + " is malformed: it is larger than " +
                            std::to_string(kMaxCheckpointSize) + " bytes");
    }
  }
  auto checkpoint = ParseCheckpoint(text, path);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
  return std::move(*checkpoint);
}

// If writing, flushing or renaming fails, the earlier checkpoint is still in place, because only
// the rename touches `path`.
platform::Status SaveCheckpoint(const std::string& path, const Checkpoint& checkpoint) {
  if (auto saved = ReplaceFile(path, FormatCheckpoint(checkpoint)); !saved) {
    return platform::Fail("write checkpoint " + path + ": " + saved.error().text);
  }
  return {};
}

// Collects all differences before failing, so one message shows everything that has to be put
// right. Each phrase must read on from "was made", since any of them can come first.
platform::Status CheckSameRun(const Checkpoint& checkpoint, const RunIdentity& run,
                              const std::string& path) {
  const RunIdentity& was = checkpoint.run;
  std::vector<std::string> differences;
  if (was.bucket != run.bucket) {
    differences.push_back("for bucket " + Quote(was.bucket) + ", this run is over " +
                          Quote(run.bucket));
  }
  if (was.backup_bucket != run.backup_bucket) {
    differences.push_back(
        (was.backup_bucket.empty() ? "without a backup bucket"
                                   : "with backup bucket " + Quote(was.backup_bucket)) +
        ", this run has " + (run.backup_bucket.empty() ? "none" : Quote(run.backup_bucket)));
  }
  if (was.domain != run.domain) {
    differences.push_back("with domain " + Quote(was.domain) + ", this run has " +
                          Quote(run.domain));
  }
  if (was.shard != run.shard) {
    differences.push_back(
        (was.shard.empty() ? "for the whole keys file" : "for shard " + Quote(was.shard)) +
        ", this run is over " +
        (run.shard.empty() ? "the whole keys file" : "shard " + Quote(run.shard)));
  }
  if (was.work != run.work) {
    differences.push_back("for the work " + Quote(was.work) + ", this run does " + Quote(run.work));
  }
  if (differences.empty()) return {};
  std::string text = "checkpoint " + path + " was made " + differences[0];
  for (size_t i = 1; i < differences.size(); ++i) text += "; " + differences[i];
  return platform::Fail(std::move(text));
}

// `source` must stand at the first byte of the keys file. In the error, true means the file no
// longer matches the checkpoint, false that reading it failed.
std::expected<Resumed, ResumeError> Resume(const Checkpoint& checkpoint,
                                           const std::string& checkpoint_path,
                                           std::string keys_name, KeysReader::Source source) {
  auto changed = [&](const std::string& what) {
    return std::unexpected(
        ResumeError{true, platform::Error{ChangedText(keys_name, checkpoint_path, what)}});
  };
  platform::Sha256 prefix;
  std::array<char, 16384> buffer;
  // Starts as a line end so that an offset of 0, where the loop does not run, passes the line end
  // test below.
  char last = '\n';
  // Never more than the prefix, so that the reader gets every byte after it.
  while (prefix.size() < checkpoint.offset) {
    // For an offset of 20000 the first read asks for 16384 bytes and, if that is filled, the next
    // for 3616.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), checkpoint.offset - prefix.size()));
    auto n = source(std::span<char>(buffer.data(), want));
    if (!n) return std::unexpected(ResumeError{false, std::move(n.error())});
    if (*n == 0) {
      return changed("it holds " + std::to_string(prefix.size()) + " bytes, fewer than the " +
                     std::to_string(checkpoint.offset) + " the checkpoint covers");
    }
    prefix.Update(std::string_view(buffer.data(), *n));
    last = buffer[*n - 1];
  }
  if (prefix.HexDigest() != checkpoint.sha256) {
    return changed("its first " + std::to_string(checkpoint.offset) +
                   " bytes are not those the checkpoint covers");
  }
  // One byte more tells whether any key is left. A last line without LF was
  // done as it stood; more bytes on it make it another key.
  char next = 0;
  auto n = source(std::span<char>(&next, 1));
  if (!n) return std::unexpected(ResumeError{false, std::move(n.error())});
  const bool at_end = *n == 0;
  // Say the checkpoint covers "a\nb", 2 keys in 3 bytes. If the file now reads "a\nbc\n", the
  // second key was done as "b" but is now "bc", and going on would take "c" for a key.
  if (!at_end && last != '\n') {
    return changed("its line " + std::to_string(checkpoint.keys_done) +
                   ", the last the checkpoint covers, had no line end and now goes on");
  }
  if (!at_end) {
    // The byte goes back in front of the rest, for the reader.
    source = [next, given = false, rest = std::move(source)](
                 std::span<char> buffer) mutable -> platform::Result<size_t> {
      // An empty buffer must not use up the byte, as there is no room to put it in. Once the byte
      // is given, every call goes straight to the rest.
      if (given || buffer.empty()) return rest(buffer);
      given = true;
      buffer[0] = next;
      return 1;
    };
  }
  // Starts at the checkpoint's line count and offset, not at zero, so that positions refer to the
  // whole file.
  KeysReader keys(std::move(keys_name), std::move(source),
                  KeysReader::Position{.lines = checkpoint.keys_done, .offset = checkpoint.offset});
  return Resumed{std::move(keys), CompletionTracker(checkpoint.keys_done, std::move(prefix)),
                 at_end};
}

std::expected<Resumed, ResumeError> Resume(const Checkpoint& checkpoint,
                                           const std::string& checkpoint_path,
                                           platform::InputFile keys_file) {
  // Copied out first, because the file is moved into the lambda in the same call and the order in
  // which arguments are evaluated is not fixed.
  std::string name = keys_file.path();
  return Resume(
      checkpoint, checkpoint_path, std::move(name),
      [file = std::move(keys_file)](std::span<char> buffer) mutable { return file.Read(buffer); });
}

// Reads the time through the member, as the parameter has been moved from by then; clock_ must
// therefore be declared before last_save_. The first interval runs from construction.
CheckpointWriter::CheckpointWriter(std::string path, RunIdentity run, Clock clock)
    : path_(std::move(path)),
      run_(std::move(run)),
      clock_(std::move(clock)),
      last_save_(clock_()) {}

// Needs both a full interval and a changed key count; new job counts alone do not bring a save.
// While saved_keys_done_ is empty it differs from any count, so time alone decides.
bool CheckpointWriter::Due(const CompletionTracker& tracker) const {
  return clock_() - last_save_ >= kInterval && saved_keys_done_ != tracker.keys_done();
}

platform::Result<bool> CheckpointWriter::MaybeSave(const CompletionTracker& tracker,
                                                   const Tally& job, const OutputSizes& outputs) {
  if (!Due(tracker)) return false;
  // A failed save waits its second too, so that a full disk is not hammered.
  last_save_ = clock_();
  if (auto saved = Save(tracker, false, job, outputs); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return true;
}

platform::Status CheckpointWriter::Begin(const CompletionTracker& tracker, const Tally& job,
                                         const OutputSizes& outputs) {
  // The prefix has not moved yet, so the first timed save still comes when it does.
  auto saved = Save(tracker, false, job, outputs);
  // Save has just stored the present count here. Left in place, it would hold back timed saves
  // until the count changed.
  saved_keys_done_.reset();
  return saved;
}

platform::Status CheckpointWriter::Finish(const CompletionTracker& tracker, bool finished,
                                          const Tally& job, const OutputSizes& outputs) {
  // Keys still pending overrule the caller: `finished` given as true with 3 keys pending is saved
  // as false. Due is not asked, so this writes even if nothing has moved.
  return Save(tracker, finished && tracker.pending() == 0, job, outputs);
}

platform::Status CheckpointWriter::Save(const CompletionTracker& tracker, bool finished,
                                        const Tally& job, const OutputSizes& outputs) {
  auto saved = SaveCheckpoint(path_, MakeCheckpoint(run_, tracker, finished, job, outputs));
  // After a failure the old value stays, so the same count is still seen as unsaved and MaybeSave
  // tries again after the next interval.
  if (saved) saved_keys_done_ = tracker.keys_done();
  return saved;
}

}  // namespace batch
