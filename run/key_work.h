#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "run/client.h"
#include "run/retry_policy.h"
#include "run/run_report.h"
#include "run/stop_request.h"

namespace run {

// A refusal that every other key would meet as well, so that going on past it
// would only fail every key in turn.
enum class Hopeless {
  kNo,
  kCredentials,    // the service refused the access key or the signature (401)
  kNoSuchBucket,   // the service has no such bucket (631)
  kDomainRefused,  // the domain refused an anonymous download (401): a private bucket
};

// Who gave the error a key failed with.
enum class FailedAt {
  kService,         // the service's management, listing or upload endpoint
  kDownload,        // the domain, asked for an anonymous download
  kSignedDownload,  // the domain, asked for a signed download
};

// One key's work as it ended.
struct KeyWork {
  KeyOutcome outcome;
  // The key was left before its work was done because a stop was asked for:
  // it counts as not handled.
  bool abandoned = false;
  // For a dry run with the changes asked for: the lines that would change, as
  // DryRunChangeLines gives them.
  std::vector<std::string> changes;
  Hopeless hopeless = Hopeless::kNo;
  // For a hopeless failure: the service's own words, or the domain's status.
  std::string refusal;
};

// A key on its way through its work. Its work is done in steps, and a step
// whose exchange failed for a while is taken up again later, by any worker:
// a key waiting to try again holds no worker, only this record.
struct KeyJob {
  std::string key;
  uint64_t line = 0;  // in the keys file, from 1
  KeyWork work;
  int step = 0;  // the kind of work's own count
  // Tries after the first of the current step's exchange, and of all the
  // key's exchanges together.
  int step_retries = 0;
  int retried = 0;
  // A try of the current exchange may have taken effect without its answer
  // coming back.
  bool lost_answer = false;
  // A playlist kept between steps (the bytes to upload), and whether one is
  // kept: a run bounds how many keys hold one.
  std::string playlist;
  bool holds_playlist = false;
  // The size and content hash of what was fetched, for a step that compares
  // them with what the bucket holds.
  uint64_t fetched_size = 0;
  std::string fetched_hash;
};

// What a kind of work says after taking a job as far as it could.
struct KeyProgress {
  bool done = true;
  std::chrono::milliseconds wait{0};  // when not done: take the job up again after this long
};

// One kind of work on a key (the rewrite, the restore, ...). The run walks
// keys, windows, checkpoints and reports without knowing which; each kind
// keeps its own settings. Advance is called from several workers at once,
// each with its own client, for different jobs.
class KeyTask {
 public:
  virtual ~KeyTask() = default;
  [[nodiscard]] virtual KeyProgress Advance(KeyJob& job, Client& client, const StopRequest& stop,
                                            RandomSource& random) const = 0;
};

// For kinds of work: after a failed exchange, the wait before trying it
// again, counted in `job`, when the failure may pass, `retries` allow another
// try and no stop is asked for; nullopt when the failure stands.
std::optional<std::chrono::milliseconds> RetryLater(KeyJob& job, const platform::Error& error,
                                                    int retries, const StopRequest& stop,
                                                    RandomSource& random);
// The step's exchange succeeded: the next step begins with no retries.
void NextStep(KeyJob& job, int step);
// Ends the job with `outcome` (its attempts counted).
KeyProgress Finish(KeyJob& job, KeyResult outcome);
// Ends the job as failed with `text`; a refusal in `cause`, from `at`, that
// every key would meet marks it hopeless: of the credentials or the bucket by
// the service, of an anonymous download by the domain.
KeyProgress Fail(KeyJob& job, std::string text, const platform::Error* cause = nullptr,
                 FailedAt at = FailedAt::kService);
// The same for a failure whose text does not name the key by itself: it is
// shown after the quoted key, with or without --keep-going.
KeyProgress FailNamingKey(KeyJob& job, const std::string& text);
// Leaves the job undone because a stop was asked for.
KeyProgress Abandon(KeyJob& job);
// Not done: the step is taken up again after `wait`.
inline KeyProgress Later(std::chrono::milliseconds wait) { return {.done = false, .wait = wait}; }

}  // namespace run
