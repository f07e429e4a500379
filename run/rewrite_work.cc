/*
 * Carries one key through backup copy, download with rewrite, optional comparison and upload.
 * Advance enters the step recorded in the job; a step that succeeds records the next one and calls
 * it directly, so without transient failures a key runs to its end in one call. When RetryLater
 * grants a wait, the step returns Later with itself still recorded, and the next Advance resumes
 * there. What later steps need, such as the playlist, is therefore kept in the job.
 */
#include "run/rewrite_work.h"

#include <ctime>

#include "playlist/playlist_download.h"
#include "playlist/private_download.h"
#include "playlist/rewrite.h"
#include "playlist/rewrite_with_options.h"
#include "storage/content_hash.h"

namespace run {

namespace {

enum Step { kCopy, kDownload, kVerify, kUpload };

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
    case kVerify:
      return Verify(job, client, stop, random);
    // Takes kUpload and also a value outside the enum, so a step added later needs its own case
    // above this one.
    default:
      return Upload(job, client, stop, random);
  }
}

KeyProgress RewriteTask::Copy(KeyJob& job, Client& client, const StopRequest& stop,
                              RandomSource& random) const {
  KeyOutcome& outcome = job.work.outcome;
  // The missing bucket is looked at first: a dry run without a backup bucket records kOff, not
  // kInDryRun, and VerboseLine relies on that to leave backups out.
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
  // Recorded before the call, so that a download which has to wait comes back to Download and the
  // backup is not copied again.
  NextStep(job, kDownload);
  return Download(job, client, stop, random);
}

KeyProgress RewriteTask::Download(KeyJob& job, Client& client, const StopRequest& stop,
                                  RandomSource& random) const {
  if (stop.requested()) return Abandon(job);
  KeyOutcome& outcome = job.work.outcome;
  // The address is made anew on each try, so a signed one is based on the present time, not on
  // that of the first try.
  auto body = playlist::DownloadPlaylist(
      client.transport(),
      client.DownloadAddress(job.key, settings_.private_download, std::time(nullptr)));
  if (!body) {
    if (auto wait = RetryLater(job, body.error(), settings_.retries, stop, random)) {
      return Later(*wait);
    }
    return Fail(job, DownloadFailureText(body.error(), settings_.private_download), &body.error(),
                settings_.private_download ? FailedAt::kSignedDownload : FailedAt::kDownload);
  }
  // The size, and the hash with it, must be taken here: the rewrite below works on the same
  // buffer, and afterwards the bytes as served are gone.
  outcome.bytes_before = body->size();
  if (settings_.verify) {
    job.fetched_size = body->size();
    job.fetched_hash = storage::ContentHash(*body);
  }
  // The lines as they stand, before the rewrite below changes them in place.
  const bool default_rewrite = settings_.rewrite.IsDefault();
  if (settings_.dry_run_changes) {
    job.work.changes =
        default_rewrite ? DryRunChangeLines(*body) : DryRunChangeLines(*body, settings_.rewrite);
  }
  // Without options the rewrite is the plain strip, at its own speed.
  outcome.lines_changed = default_rewrite ? playlist::StripHostsInPlace(*body)
                                          : playlist::RewriteHostsInPlace(*body, settings_.rewrite);
  outcome.bytes_after = body->size();
  // A key that needs no change is never stored, so it needs no comparison.
  if (outcome.lines_changed == 0) return Finish(job, KeyResult::kUnchanged);
  // With verify even a dry run goes on to the comparison before it says a key would be rewritten.
  // The playlist moves into the job because body ends with this call, while Verify and Upload may
  // be entered again by a later one.
  if (settings_.verify) {
    job.playlist = std::move(*body);
    job.holds_playlist = true;
    NextStep(job, kVerify);
    return Verify(job, client, stop, random);
  }
  if (settings_.dry_run) return Finish(job, KeyResult::kWouldRewrite);
  job.playlist = std::move(*body);
  job.holds_playlist = true;
  NextStep(job, kUpload);
  return Upload(job, client, stop, random);
}

KeyProgress RewriteTask::Verify(KeyJob& job, Client& client, const StopRequest& stop,
                                RandomSource& random) const {
  // The answer has two layers: an error is a failed exchange and may be retried, an empty value
  // means the bucket holds no such object and ends the key at once.
  auto stat = client.Stat(job.key);
  if (!stat) {
    if (auto wait = RetryLater(job, stat.error(), settings_.retries, stop, random)) {
      return Later(*wait);
    }
    return Fail(job, stat.error().text, &stat.error());
  }
  const std::string served =
      std::to_string(job.fetched_size) + " bytes (hash " + job.fetched_hash + ")";
  // A CDN in front of the bucket may serve an old copy for hours: storing its
  // rewrite would replace the newer playlist the bucket holds.
  if (!*stat) {
    return FailNamingKey(job, "the domain served " + served +
                                  " but the bucket holds no such object, so the domain may serve "
                                  "a cached copy; not stored");
  }
  if ((*stat)->size != job.fetched_size || (*stat)->hash != job.fetched_hash) {
    return FailNamingKey(job, "the domain served " + served + " but the bucket holds " +
                                  std::to_string((*stat)->size) + " bytes (hash " + (*stat)->hash +
                                  "), so the domain may serve a cached copy; not stored");
  }
  job.work.outcome.verified = true;
  if (settings_.dry_run) return Finish(job, KeyResult::kWouldRewrite);
  NextStep(job, kUpload);
  return Upload(job, client, stop, random);
}

KeyProgress RewriteTask::Upload(KeyJob& job, Client& client, const StopRequest& stop,
                                RandomSource& random) const {
  // Nothing is stored once a stop was asked for; the next run redoes the key.
  if (stop.requested()) return Abandon(job);
  storage::StoredObject stored_object;
  // The playlist stays in the job, so a further try sends the same bytes. What was stored is asked
  // for only when it will be compared.
  auto stored = client.Up(job.key, job.playlist, settings_.verify ? &stored_object : nullptr);
  if (!stored) {
    if (auto wait = RetryLater(job, stored.error(), settings_.retries, stop, random)) {
      return Later(*wait);
    }
    return Fail(job, stored.error().text, &stored.error());
  }
  // The object is already stored here: a difference fails the key but does not take the upload
  // back. An answer without a hash counts as a difference.
  if (settings_.verify) {
    const std::string sent = storage::ContentHash(job.playlist);
    if (stored_object.hash != sent) {
      return FailNamingKey(
          job, "stored hash " + (stored_object.hash.empty() ? "(none given)" : stored_object.hash) +
                   " differs from the hash " + sent + " of the bytes sent");
    }
  }
  return Finish(job, KeyResult::kRewritten);
}

}  // namespace run
