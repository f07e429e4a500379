/*
 * Holds the steps by which work on a key retries, moves on or ends. step_retries and lost_answer
 * belong to the current step and are cleared by NextStep, while retried adds up over the whole
 * key. Finish, which Fail goes through, and Abandon both drop the playlist.
 */
#include "run/key_work.h"

#include "playlist/playlist_download.h"
#include "run/quoted_key.h"

namespace run {

// With `retries` at 2, two transient errors in one step each get a delay and the third gets
// nullopt, as does any error once a stop is requested.
std::optional<std::chrono::milliseconds> RetryLater(KeyJob& job, const platform::Error& error,
                                                    int retries, const StopRequest& stop,
                                                    RandomSource& random) {
  if (job.step_retries >= retries || !IsTransient(error) || stop.requested()) {
    return std::nullopt;
  }
  ++job.step_retries;
  ++job.retried;
  job.lost_answer = job.lost_answer || error.kind == platform::ErrorKind::kNoResponse ||
                    error.kind == platform::ErrorKind::kCutShort;
  return RetryDelay(job.step_retries, error, random);
}

void NextStep(KeyJob& job, int step) {
  job.step = step;
  job.step_retries = 0;
  job.lost_answer = false;
}

KeyProgress Finish(KeyJob& job, KeyResult outcome) {
  job.work.outcome.outcome = outcome;
  // Two retries in one step and one in the next make 4 attempts.
  job.work.outcome.attempts = 1 + job.retried;
  job.playlist = {};
  job.holds_playlist = false;
  return {};
}

namespace {

// The same status weighs differently by source: 401 from the service condemns the credentials,
// from a download the domain, and from a signed download no other key.
Hopeless HopelessOf(const platform::Error& cause, FailedAt at) {
  switch (at) {
    case FailedAt::kService:
      if (cause.status == 401) return Hopeless::kCredentials;
      if (cause.status == 631) return Hopeless::kNoSuchBucket;
      return Hopeless::kNo;
    case FailedAt::kDownload:
      return cause.status == 401 ? Hopeless::kDomainRefused : Hopeless::kNo;
    case FailedAt::kSignedDownload:
      return Hopeless::kNo;
  }
  return Hopeless::kNo;
}

}  // namespace

KeyProgress Fail(KeyJob& job, std::string text, const platform::Error* cause, FailedAt at) {
  job.work.outcome.error = std::move(text);
  if (cause != nullptr) job.work.hopeless = HopelessOf(*cause, at);
  if (job.work.hopeless != Hopeless::kNo) {
    // The domain's text names the key's address; the status alone is every key's.
    const std::string_view status = playlist::RefusedStatus(*cause);
    job.work.refusal = at == FailedAt::kService || status.empty() ? cause->text : status;
  }
  return Finish(job, KeyResult::kFailed);
}

KeyProgress FailNamingKey(KeyJob& job, const std::string& text) {
  job.work.outcome.error_names_key = true;
  return Fail(job, QuoteKey(job.key) + ": " + text);
}

// Sets no outcome: KeyWindow does not hand out an abandoned slot, so the key is not reported.
KeyProgress Abandon(KeyJob& job) {
  job.work.abandoned = true;
  job.playlist = {};
  job.holds_playlist = false;
  return {};
}

}  // namespace run
