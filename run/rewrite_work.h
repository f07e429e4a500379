#pragma once

#include <string>

#include "playlist/rewrite_options.h"
#include "run/key_work.h"

namespace run {

// What the rewrite of every key is told.
struct RewriteSettings {
  std::string bucket_bak;        // empty: no backup copy
  bool dry_run = false;          // download and rewrite in memory; copy and upload nothing
  bool dry_run_changes = false;  // keep the before/after lines of a dry run
  int retries = 0;               // further tries of an exchange after a transient failure
  // Before storing (or saying it would change), compare what the domain
  // served with what the bucket holds; after, what was stored with what was sent.
  bool verify = false;
  playlist::RewriteOptions rewrite;  // what the rewrite changes; the defaults strip http:// hosts
  bool private_download = false;     // sign every download address
};

// The rewrite of one key, in its fixed order: the backup copy (when a backup
// bucket is set) complete before the download, then the host stripping, then
// the upload when anything changed (with --verify, after comparing what was
// served with what the bucket holds). A failed backup leaves the playlist
// alone. A stop asked for abandons the key before its download or upload.
class RewriteTask final : public KeyTask {
 public:
  explicit RewriteTask(RewriteSettings settings) : settings_(std::move(settings)) {}

  [[nodiscard]] KeyProgress Advance(KeyJob& job, Client& client, const StopRequest& stop,
                                    RandomSource& random) const override;

 private:
  KeyProgress Copy(KeyJob& job, Client& client, const StopRequest& stop,
                   RandomSource& random) const;
  KeyProgress Download(KeyJob& job, Client& client, const StopRequest& stop,
                       RandomSource& random) const;
  KeyProgress Verify(KeyJob& job, Client& client, const StopRequest& stop,
                     RandomSource& random) const;
  KeyProgress Upload(KeyJob& job, Client& client, const StopRequest& stop,
                     RandomSource& random) const;

  RewriteSettings settings_;
};

}  // namespace run
