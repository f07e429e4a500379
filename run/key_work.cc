#include "run/key_work.h"

#include "run/quoted_key.h"

namespace run {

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
  job.work.outcome.attempts = 1 + job.retried;
  job.playlist = {};
  job.holds_playlist = false;
  return {};
}

KeyProgress Fail(KeyJob& job, std::string text, const platform::Error* cause) {
  job.work.outcome.error = std::move(text);
  if (cause != nullptr && (cause->status == 401 || cause->status == 631)) {
    job.work.hopeless = cause->status == 401 ? Hopeless::kCredentials : Hopeless::kNoSuchBucket;
    job.work.refusal = cause->text;
  }
  return Finish(job, KeyResult::kFailed);
}

KeyProgress FailNamingKey(KeyJob& job, const std::string& text) {
  job.work.outcome.error_names_key = true;
  return Fail(job, QuoteKey(job.key) + ": " + text);
}

KeyProgress FailExchange(KeyJob& job, std::string_view exchange, const platform::Error& cause,
                         std::string_view other_bucket) {
  job.work.outcome.error_names_key = true;
  std::string text = std::string(exchange) + " of " + QuoteKey(job.key);
  if (!other_bucket.empty()) text += " in \"" + std::string(other_bucket) + "\"";
  return Fail(job, text + " failed: " + cause.text, &cause);
}

KeyProgress Abandon(KeyJob& job) {
  job.work.abandoned = true;
  job.playlist = {};
  job.holds_playlist = false;
  return {};
}

std::string SizeAndHash(uint64_t size, std::string_view hash) {
  return std::to_string(size) + " bytes (hash " + std::string(hash) + ")";
}

}  // namespace run
