#pragma once

#include <string>

#include "run/key_work.h"

namespace run {

struct RestoreSettings {
  std::string bucket_bak;  // where the backups are; never empty
  bool dry_run = false;    // compare only; copy nothing
  int retries = 0;
};

// Puts one key back as its backup holds it: compares the backup's content
// hash with the object's, and when they differ (or the object is gone)
// copies the backup over the object on the service's side, then asks for
// the object's facts again to see that the copy was made. Nothing is
// downloaded or uploaded.
class RestoreTask final : public KeyTask {
 public:
  explicit RestoreTask(RestoreSettings settings) : settings_(std::move(settings)) {}

  [[nodiscard]] KeyProgress Advance(KeyJob& job, Client& client, const StopRequest& stop,
                                    RandomSource& random) const override;

 private:
  RestoreSettings settings_;
};

}  // namespace run
