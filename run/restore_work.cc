#include "run/restore_work.h"

#include <string>
#include <string_view>

namespace run {

namespace {

enum Step { kStatBackup, kStatObject, kCopyBack, kConfirm };

}  // namespace

KeyProgress RestoreTask::Advance(KeyJob& job, Client& client, const StopRequest& stop,
                                 RandomSource& random) const {
  KeyOutcome& outcome = job.work.outcome;
  outcome.line = job.line;
  outcome.key = job.key;
  outcome.dry_run = settings_.dry_run;
  outcome.backup = BackupState::kNotPart;
  // Each exchange is tried again on its own after a transient failure.
  auto retry_or_fail = [&](const platform::Error& error, std::string_view exchange,
                           std::string_view other_bucket = {}) {
    if (auto wait = RetryLater(job, error, settings_.retries, stop, random)) return Later(*wait);
    return FailExchange(job, exchange, error, other_bucket);
  };
  if (job.step == kStatBackup) {
    if (stop.requested()) return Abandon(job);
    auto backup = client.StatBackup(job.key);
    if (!backup) return retry_or_fail(backup.error(), "stat", settings_.bucket_bak);
    if (!*backup) return FailNamingKey(job, "no backup in bucket \"" + settings_.bucket_bak + "\"");
    job.fetched_size = (*backup)->size;
    job.fetched_hash = (*backup)->hash;
    NextStep(job, kStatObject);
  }
  if (job.step == kStatObject) {
    if (stop.requested()) return Abandon(job);
    auto object = client.Stat(job.key);
    if (!object) return retry_or_fail(object.error(), "stat");
    if (*object && (*object)->hash == job.fetched_hash) return Finish(job, KeyResult::kUnchanged);
    outcome.bytes_before = *object ? (*object)->size : 0;
    outcome.bytes_after = job.fetched_size;
    if (settings_.dry_run) return Finish(job, KeyResult::kWouldRestore);
    NextStep(job, kCopyBack);
  }
  if (job.step == kCopyBack) {
    if (stop.requested()) return Abandon(job);
    auto restored = client.Restore(job.key);
    if (!restored) return retry_or_fail(restored.error(), "restoring copy");
    NextStep(job, kConfirm);
  }
  // A copy the service answered may still not have been made: the key is
  // restored once the bucket says it holds the backup's bytes.
  if (stop.requested()) return Abandon(job);
  auto object = client.Stat(job.key);
  if (!object) return retry_or_fail(object.error(), "stat");
  const std::string backup = SizeAndHash(job.fetched_size, job.fetched_hash);
  if (!*object) {
    return FailNamingKey(job, "the bucket still holds no such object, not the backup's " + backup +
                                  "; not restored");
  }
  if ((*object)->size != job.fetched_size || (*object)->hash != job.fetched_hash) {
    return FailNamingKey(job, "the bucket still holds " +
                                  SizeAndHash((*object)->size, (*object)->hash) +
                                  ", not the backup's " + backup + "; not restored");
  }
  return Finish(job, KeyResult::kRestored);
}

}  // namespace run
