#include "run/key_work.h"

#include "playlist/playlist_download.h"
#include "playlist/rewrite.h"

namespace run {

namespace {

// Runs `exchange` until it succeeds, fails for good, runs out of retries or a
// stop is asked for. `retried` counts the tries after the first; `lost_answer`
// tells whether a try before the last one may have taken effect without its
// answer coming back.
template <class Exchange>
auto WithRetries(Exchange exchange, int retries, const StopRequest& stop, RandomSource& random,
                 int& retried, bool& lost_answer) -> decltype(exchange()) {
  for (int retry = 1;; ++retry) {
    auto result = exchange();
    if (result || retry > retries || !IsTransient(result.error()) || stop.requested()) {
      return result;
    }
    ++retried;
    const auto kind = result.error().kind;
    lost_answer = lost_answer || kind == platform::ErrorKind::kNoResponse ||
                  kind == platform::ErrorKind::kCutShort;
    if (!stop.SleepFor(RetryDelay(retry, result.error(), random))) return result;
  }
}

}  // namespace

KeyWork DoKey(Client& client, const std::string& key, uint64_t line,
              const KeyWorkSettings& settings, const StopRequest& stop, RandomSource& random) {
  KeyWork work;
  KeyOutcome& outcome = work.outcome;
  outcome.line = line;
  outcome.key = key;
  // The attempts of the key's exchanges together: 1 when nothing was retried.
  int retried = 0;
  const auto fail = [&](std::string text) {
    outcome.outcome = KeyResult::kFailed;
    outcome.error = std::move(text);
    outcome.attempts = 1 + retried;
    return work;
  };

  if (!settings.bucket_bak.empty() && !settings.dry_run) {
    bool lost_answer = false;
    auto copied = WithRetries([&] { return client.Copy(key); }, settings.retries, stop, random,
                              retried, lost_answer);
    if (!copied) {
      outcome.backup = BackupState::kFailed;
      // Without its backup the original would be lost: the playlist is left alone.
      return fail("backup copy of key \"" + key + "\" into bucket \"" + settings.bucket_bak +
                  "\" failed: " + copied.error().text);
    }
    // A copy whose answer was lost and that then found its destination taken
    // was most likely made by that lost attempt.
    outcome.backup = *copied == storage::CopyOutcome::kAlreadyThere && !lost_answer
                         ? BackupState::kExisted
                         : BackupState::kMade;
  }

  if (stop.requested()) {
    work.abandoned = true;
    return work;
  }
  bool ignored = false;
  const std::string address = client.url(key);
  auto body = WithRetries([&] { return playlist::DownloadPlaylist(client.transport(), address); },
                          settings.retries, stop, random, retried, ignored);
  if (!body) return fail(body.error().text);
  outcome.bytes_before = body->size();
  // The lines as they stand, before the rewrite below changes them in place.
  if (settings.dry_run_changes) work.changes = DryRunChangeLines(*body);
  outcome.lines_changed = playlist::StripHostsInPlace(*body);
  outcome.bytes_after = body->size();
  outcome.attempts = 1 + retried;
  if (outcome.lines_changed == 0) {
    outcome.outcome = KeyResult::kUnchanged;
    return work;
  }
  if (settings.dry_run) {
    outcome.outcome = KeyResult::kWouldRewrite;
    return work;
  }
  if (stop.requested()) {
    // Nothing is stored once a stop was asked for; the next run redoes the key.
    work.abandoned = true;
    return work;
  }
  auto stored = WithRetries([&] { return client.Up(key, *body); }, settings.retries, stop, random,
                            retried, ignored);
  if (!stored) return fail(stored.error().text);
  outcome.outcome = KeyResult::kRewritten;
  outcome.attempts = 1 + retried;
  return work;
}

}  // namespace run
