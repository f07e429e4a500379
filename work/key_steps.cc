#include "work/key_steps.h"

#include "storage/refusal.h"

namespace work {

std::optional<std::chrono::milliseconds> RetryLater(batch::KeyRecord& record,
                                                    const platform::Error& error, int retries,
                                                    const batch::StopRequest& stop,
                                                    batch::RandomSource& random) {
  if (record.step_retries >= retries || !batch::IsTransient(error) || stop.requested()) {
    return std::nullopt;
  }
  ++record.step_retries;
  ++record.retried;
  record.lost_answer = record.lost_answer || error.kind == platform::ErrorKind::kNoResponse ||
                       error.kind == platform::ErrorKind::kCutShort;
  return batch::RetryDelay(record.step_retries, error, random);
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

void Finish(batch::KeyRecord& record, batch::KeyOutcome outcome) {
  record.outcome = std::move(outcome);
  record.facts.reset();
  record.holds_playlist = false;
}

}  // namespace work
