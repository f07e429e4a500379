#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/kind_of_work.h"
#include "batch/retry_policy.h"
#include "batch/steps.h"
#include "batch/stop_request.h"
#include "platform/error.h"

namespace work {

// For the steps of a kind of work: the key left undone, for a next run (a
// stop was asked for before its work was over).
batch::Next Abandoned(batch::KeyRecord& record);

// After a failed exchange: the same step again after a wait, counted in
// `record`, when the failure may pass, `retries` allow another try (a
// slow-down answer has at least batch::kSlowDownRetries) and no stop
// is asked for; the key left undone when the exchange never went because of a
// stop; nullopt when the failure stands.
std::optional<batch::Next> RetryOrAbandon(batch::KeyRecord& record, const platform::Error& error,
                                          int retries, const batch::StopRequest& stop,
                                          batch::RandomSource& random);

// The attempts of the key's exchanges together.
inline int Attempts(const batch::KeyRecord& record) { return 1 + record.retried; }

// The line that stops the run when the service's refusal `cause` is one that
// every key would meet (refused credentials, no such bucket); empty otherwise.
std::string StopsRun(const platform::Error& cause);

// The line that stops the run when the domain refused an anonymous download
// as it would every key's (401: a private bucket); empty otherwise, and for a
// signed download, whose refusal is the key's own, unless the bucket read it
// itself and refused it as it would every key's (StopsRun).
std::string DownloadStopsRun(const platform::Error& cause, bool private_download);

// An object's facts as failure texts give them: "51 bytes (hash Fo...)".
std::string SizeAndHash(uint64_t size, std::string_view hash);

// The text of an exchange about the key that failed: "<exchange> of "k"
// failed: <cause>", e.g. "stat of \"a.m3u8\" failed: unexpected EOF", with the
// key quoted and, for an exchange about another bucket than the configured
// one, ` in "<bucket>"` after it.
std::string ExchangeFailure(std::string_view exchange, std::string_view key,
                            const platform::Error& cause, std::string_view other_bucket = {});

// An answer kept for a later step (an exchange sent ahead of its turn), taken
// out of `slot`, which is left empty.
template <class T>
T TakeAnswer(std::optional<T>& slot) {
  T taken = std::move(*slot);
  slot.reset();
  return taken;
}

// The failure of a key whose body is a DASH manifest that is not well-formed:
// "the DASH manifest is not well-formed XML at line 3, column 14: ...;
// nothing stored". Its addresses cannot be told from the rest with any
// certainty, whatever the work.
std::string DashManifestFailure(const platform::Error& cause);
// The same without "; nothing stored", for work that stores nothing anyway.
std::string DashManifestUnreadable(const platform::Error& cause);

// The work of `record` is over with `outcome`: what it kept between steps is let go.
void Finish(batch::KeyRecord& record, batch::KeyOutcome outcome);

}  // namespace work
