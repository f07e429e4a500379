/*
 * Gives kinds of work their default behaviour, and settles how a key is abandoned and when one
 * ends the run.
 */
#include "batch/kind_of_work.h"

namespace batch {

Progress Abandon(KeyRecord& record) {
  record.abandoned = true;
  record.facts.reset();
  record.holds_playlist = false;
  // A default Progress is done, so the abandoned key asks for no further try.
  return {};
}

void KindOfWork::AddFigures(Tally& tally, const KeyOutcome& outcome) const {
  for (const auto& [name, n] : outcome.figures) tally.Add(name, n);
}

WorkerNeeds KindOfWork::needs() const { return {}; }

std::vector<std::string> KindOfWork::EndLines(const Tally&) const { return {}; }

bool StopsTheRun(const KeyOutcome& outcome, bool keep_going) {
  return outcome.failed() && (!keep_going || !outcome.stops_run.empty());
}

}  // namespace batch
