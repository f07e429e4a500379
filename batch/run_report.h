#pragma once

#include <span>
#include <string>

#include "batch/kind_of_work.h"
#include "batch/tally.h"

namespace batch {

// One JSON Lines object, without its line end: the members line, key and
// outcome, then the kind's own (KeyOutcome::report_members). A key that is not
// valid UTF-8 is given as key_base64 (its bytes in standard Base64) instead of
// key, so that nothing is lost.
std::string ReportLine(const KeyRecord& record);

// The last line for --summary, e.g. "summary: 10 keys handled, 6 rewritten,
// 3 unchanged, 1 failed, 6 backups made, 3 backups already there, 2.500 s,
// 4.0 keys/s": the counts as the kind names them (see CountsText).
std::string SummaryLine(const Tally& counts, std::span<const CountName> names,
                        double elapsed_seconds);

// The last line for --summary of a job that went on from a checkpoint: the
// whole job's counts, then this run's as SummaryLine gives them:
// "summary: 20001 keys handled, ... 0 backups already there over the whole
// job; this run: 7842 keys handled, ..., 12.300 s, 637.6 keys/s".
std::string JobSummaryLine(const Tally& job, const Tally& this_run,
                           std::span<const CountName> names, double elapsed_seconds);

}  // namespace batch
