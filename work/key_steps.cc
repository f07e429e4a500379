/*
 * The choices and texts that the steps of a key's work share: whether a failed exchange is tried
 * again, whether its cause ends the whole run, and how a key's record is closed. Nothing is held
 * here between calls; what must last sits in the KeyRecord passed in. A step asks RetryOrAbandon
 * first and words a failure only when that returns nullopt.
 */
#include "work/key_steps.h"

#include "platform/quoted_key.h"
#include "playlist/playlist_download.h"
#include "storage/refusal.h"

namespace work {

batch::Next Abandoned(batch::KeyRecord& record) {
  batch::Abandon(record);
  return batch::Next::Done();
}

std::optional<batch::Next> RetryOrAbandon(batch::KeyRecord& record, const platform::Error& error,
                                          int retries, const batch::StopRequest& stop,
                                          batch::RandomSource& random) {
  // Tested before the retry limits, so that a key whose exchange never went out is left undone,
  // not failed, even when it has no retries left.
  if (error.kind == platform::ErrorKind::kNotSent) return Abandoned(record);
  // With 3 retries allowed, step_retries of 0, 1 and 2 pass and 3 does not: four tries in all.
  if (record.step_retries >= batch::RetriesFor(error, retries) || !batch::IsTransient(error) ||
      stop.requested()) {
    return std::nullopt;
  }
  // Raised before RetryDelay reads it, so the first wait is worked out for 1, not 0.
  ++record.step_retries;
  ++record.retried;
  // Once set it stays set: a later failure of another kind does not undo that an earlier request
  // may have been carried out unseen.
  record.lost_answer = record.lost_answer || error.kind == platform::ErrorKind::kNoResponse ||
                       error.kind == platform::ErrorKind::kCutShort;
  return batch::Next::Later(batch::RetryDelay(record.step_retries, error, random));
}

std::string StopsRun(const platform::Error& cause) {
  switch (storage::RefusalOf(cause)) {
    case storage::Refusal::kCredentials:
      return "stopping: the service refused the credentials (" + cause.text +
             "); check access_key and secret_key";
    case storage::Refusal::kNoSuchBucket:
      return "stopping: the service has no such bucket (" + cause.text +
             "); check bucket and bucket_bak";
    case storage::Refusal::kNone:
      break;
  }
  return {};
}

std::string DownloadStopsRun(const platform::Error& cause, bool private_download) {
  // A signed read from the bucket itself, which names its refusals, is refused
  // as the bucket's other exchanges are; a signed address's refusal is the key's.
  if (private_download) return cause.code.empty() ? std::string() : StopsRun(cause);
  if (cause.status != 401) return {};
  // The domain's text names the key's address; the status alone is every key's.
  const std::string_view status = playlist::RefusedStatus(cause);
  return "stopping: the domain refused the download (" +
         std::string(status.empty() ? std::string_view(cause.text) : status) +
         "); a private bucket? run again with --private";
}

std::string DashManifestFailure(const platform::Error& cause) {
  return DashManifestUnreadable(cause) + "; nothing stored";
}

std::string DashManifestUnreadable(const platform::Error& cause) {
  return "the DASH manifest is " + cause.text;
}

std::string SizeAndHash(uint64_t size, std::string_view hash) {
  return std::to_string(size) + " bytes (hash " + std::string(hash) + ")";
}

std::string ExchangeFailure(std::string_view exchange, std::string_view key,
                            const platform::Error& cause, std::string_view other_bucket) {
  std::string text = std::string(exchange) + " of " + platform::QuoteKey(key);
  if (!other_bucket.empty()) text += " in \"" + std::string(other_bucket) + "\"";
  return text + " failed: " + cause.text;
}

void Finish(batch::KeyRecord& record, batch::KeyOutcome outcome) {
  record.outcome = std::move(outcome);
  // References into the facts dangle from here on, so a caller builds its outcome from them first.
  record.facts.reset();
  record.holds_playlist = false;
}

}  // namespace work
