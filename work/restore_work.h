#pragma once

#include <memory>
#include <span>
#include <string>

#include "batch/kind_of_work.h"
#include "command/config.h"

namespace work {

struct RestoreSettings {
  std::string bucket_bak;  // where the backups are; never empty
  bool dry_run = false;    // compare only; copy nothing
  int retries = 0;
  // The stats of the backup and of the object go out at once.
  bool overlap = false;
};

// Puts one key back as its backup holds it: compares the backup's content
// hash with the object's, and when they differ (or the object is gone)
// copies the backup over the object on the service's side. Nothing is
// downloaded or uploaded.
class RestoreWork final : public batch::KindOfWork {
 public:
  RestoreWork(RestoreSettings settings, command::Config config)
      : settings_(std::move(settings)), config_(std::move(config)) {}

  std::span<const batch::CountName> counts() const override;
  std::unique_ptr<batch::KeyWorker> NewWorker(batch::TransportSource& transports,
                                              const batch::StopRequest& stop) const override;
  // With overlap, the backup's stat in flight beside the object's.
  batch::WorkerNeeds needs() const override;

 private:
  RestoreSettings settings_;
  command::Config config_;
};

}  // namespace work
