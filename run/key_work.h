#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/client.h"
#include "run/retry_policy.h"
#include "run/run_report.h"
#include "run/stop_request.h"

namespace run {

// What every key's work is told.
struct KeyWorkSettings {
  std::string bucket_bak;        // empty: no backup copy
  bool dry_run = false;          // download and rewrite in memory; copy and upload nothing
  bool dry_run_changes = false;  // keep the before/after lines of a dry run
  int retries = 0;               // further attempts of an exchange after a transient failure
};

// One key's work as it ended.
struct KeyWork {
  KeyOutcome outcome;
  // The key was left before its work was done because a stop was asked for:
  // it counts as not handled.
  bool abandoned = false;
  // For a dry run with dry_run_changes: the lines that would change, as
  // DryRunChangeLines gives them.
  std::vector<std::string> changes;
};

// Does one key's work over `client` in its fixed order: the backup copy (when
// a backup bucket is set) complete before the download, then the rewrite, then
// the upload when anything changed. A failed backup leaves the playlist alone.
// Transient failures of an exchange are tried again up to `retries` times; the
// message of the last attempt is the one kept. A stop asked for meanwhile ends
// the back-off and abandons the key before its upload.
KeyWork DoKey(Client& client, const std::string& key, uint64_t line,
              const KeyWorkSettings& settings, const StopRequest& stop, RandomSource& random);

}  // namespace run
