#include "run/restore_work.h"

namespace run {

namespace {

enum Step { kStatBackup, kStatObject, kCopyBack };

}  // namespace

KeyProgress RestoreTask::Advance(KeyJob& job, Client& client, const StopRequest& stop,
                                 RandomSource& random) const {
  KeyOutcome& outcome = job.work.outcome;
  outcome.line = job.line;
  outcome.key = job.key;
  outcome.dry_run = settings_.dry_run;
  outcome.backup = BackupState::kNotPart;
  // Each exchange is tried again on its own after a transient failure.
  auto retry_or_fail = [&](const platform::Error& error) {
    if (auto wait = RetryLater(job, error, settings_.retries, stop, random)) return Later(*wait);
    return Fail(job, error.text, &error);
  };
  if (job.step == kStatBackup) {
    if (stop.requested()) return Abandon(job);
    auto backup = client.StatBackup(job.key);
    if (!backup) return retry_or_fail(backup.error());
    if (!*backup) return FailNamingKey(job, "no backup in bucket \"" + settings_.bucket_bak + "\"");
    job.fetched_size = (*backup)->size;
    job.fetched_hash = (*backup)->hash;
    NextStep(job, kStatObject);
  }
  if (job.step == kStatObject) {
    if (stop.requested()) return Abandon(job);
    auto object = client.Stat(job.key);
    if (!object) return retry_or_fail(object.error());
    // The report gives the sizes whatever the outcome: the object as it is
    // (0 when gone), and as the backup would make it.
    outcome.bytes_before = *object ? (*object)->size : 0;
    outcome.bytes_after = job.fetched_size;
    if (*object && (*object)->hash == job.fetched_hash) return Finish(job, KeyResult::kUnchanged);
    if (settings_.dry_run) return Finish(job, KeyResult::kWouldRestore);
    NextStep(job, kCopyBack);
  }
  if (stop.requested()) return Abandon(job);
  auto restored = client.Restore(job.key);
  if (!restored) return retry_or_fail(restored.error());
  return Finish(job, KeyResult::kRestored);
}

}  // namespace run
