#include "run/rewrite_work.h"

#include "playlist/playlist_download.h"
#include "playlist/rewrite.h"

namespace run {

namespace {

enum Step { kCopy, kDownload, kUpload };

// Not done: the step is tried again after `wait`.
KeyProgress Later(std::chrono::milliseconds wait) { return {.done = false, .wait = wait}; }

}  // namespace

KeyProgress RewriteTask::Advance(KeyJob& job, Client& client, const StopRequest& stop,
                                 RandomSource& random) const {
  job.work.outcome.line = job.line;
  job.work.outcome.key = job.key;
  job.work.outcome.dry_run = settings_.dry_run;
  switch (job.step) {
    case kCopy:
      return Copy(job, client, stop, random);
    case kDownload:
      return Download(job, client, stop, random);
    default:
      return Upload(job, client, stop, random);
  }
}

KeyProgress RewriteTask::Copy(KeyJob& job, Client& client, const StopRequest& stop,
                              RandomSource& random) const {
  KeyOutcome& outcome = job.work.outcome;
  if (settings_.bucket_bak.empty() || settings_.dry_run) {
    outcome.backup = settings_.bucket_bak.empty() ? BackupState::kOff : BackupState::kInDryRun;
  } else {
    auto copied = client.Copy(job.key);
    if (!copied) {
      if (auto wait = RetryLater(job, copied.error(), settings_.retries, stop, random)) {
        return Later(*wait);
      }
      outcome.backup = BackupState::kFailed;
      // Without its backup the original would be lost: the playlist is left alone.
      return Fail(job,
                  "backup copy of key \"" + job.key + "\" into bucket \"" + settings_.bucket_bak +
                      "\" failed: " + copied.error().text,
                  &copied.error());
    }
    // A copy whose answer was lost and that then found its destination taken
    // was most likely made by that lost try.
    outcome.backup = *copied == storage::CopyOutcome::kAlreadyThere && !job.lost_answer
                         ? BackupState::kExisted
                         : BackupState::kMade;
  }
  NextStep(job, kDownload);
  return Download(job, client, stop, random);
}

KeyProgress RewriteTask::Download(KeyJob& job, Client& client, const StopRequest& stop,
                                  RandomSource& random) const {
  if (stop.requested()) return Abandon(job);
  KeyOutcome& outcome = job.work.outcome;
  auto body = playlist::DownloadPlaylist(client.transport(), client.url(job.key));
  if (!body) {
    if (auto wait = RetryLater(job, body.error(), settings_.retries, stop, random)) {
      return Later(*wait);
    }
    return Fail(job, body.error().text);
  }
  outcome.bytes_before = body->size();
  // The lines as they stand, before the rewrite below changes them in place.
  if (settings_.dry_run_changes) job.work.changes = DryRunChangeLines(*body);
  outcome.lines_changed = playlist::StripHostsInPlace(*body);
  outcome.bytes_after = body->size();
  if (outcome.lines_changed == 0) return Finish(job, KeyResult::kUnchanged);
  if (settings_.dry_run) return Finish(job, KeyResult::kWouldRewrite);
  job.playlist = std::move(*body);
  job.holds_playlist = true;
  NextStep(job, kUpload);
  return Upload(job, client, stop, random);
}

KeyProgress RewriteTask::Upload(KeyJob& job, Client& client, const StopRequest& stop,
                                RandomSource& random) const {
  // Nothing is stored once a stop was asked for; the next run redoes the key.
  if (stop.requested()) return Abandon(job);
  auto stored = client.Up(job.key, job.playlist);
  if (!stored) {
    if (auto wait = RetryLater(job, stored.error(), settings_.retries, stop, random)) {
      return Later(*wait);
    }
    return Fail(job, stored.error().text, &stored.error());
  }
  return Finish(job, KeyResult::kRewritten);
}

}  // namespace run
