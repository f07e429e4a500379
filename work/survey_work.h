#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "batch/kind_of_work.h"
#include "command/config.h"

namespace work {

struct SurveySettings {
  int retries = 0;                // further tries of a download after a transient failure
  bool private_download = false;  // sign every download address
  bool dash = false;              // survey a DASH manifest by its addresses
};

// Reads each key through the domain and changes nothing: no copy, no stat,
// no upload. It counts the playlist's absolute addresses by origin (with
// dash, a DASH manifest's by its addresses), and whether it is live; the job's origins are its end
// lines. At most kMaxOrigins origins are kept by name, for a key as for the job, so that memory and
// the checkpoint stay bounded whatever the bucket.
class SurveyWork final : public batch::KindOfWork {
 public:
  SurveyWork(SurveySettings settings, command::Config config)
      : settings_(settings), config_(std::move(config)) {}

  std::span<const batch::CountName> counts() const override;
  std::unique_ptr<batch::KeyWorker> NewWorker(batch::TransportSource& transports,
                                              const batch::StopRequest& stop) const override;
  // One download at a time, from the domain alone.
  batch::WorkerNeeds needs() const override { return {.exchanges = 1, .connections = 1}; }
  // A key's origins go into the tally under names of their own (see
  // AddOrigins), so that a checkpoint keeps them for the job's end lines.
  void AddFigures(batch::Tally& tally, const batch::KeyOutcome& outcome) const override;
  std::vector<std::string> EndLines(const batch::Tally& job) const override;

 private:
  SurveySettings settings_;
  command::Config config_;
};

}  // namespace work
