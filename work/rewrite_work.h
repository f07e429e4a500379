#pragma once

#include <memory>
#include <span>
#include <string>

#include "batch/kind_of_work.h"
#include "command/config.h"
#include "playlist/rewrite_options.h"

namespace work {

// What the rewrite of every key is told.
struct RewriteSettings {
  std::string bucket_bak;        // empty: no backup copy
  bool dry_run = false;          // download and rewrite in memory; copy and upload nothing
  bool dry_run_changes = false;  // keep the before/after lines of a dry run
  int retries = 0;               // further tries of an exchange after a transient failure
  // Compare what the domain served with what the bucket holds, for every
  // key, and the backup the copy made or found with the object; after an
  // upload, what was stored with what was sent.
  bool verify = false;
  playlist::RewriteOptions rewrite;  // what the rewrite changes; the defaults strip http:// hosts
  bool private_download = false;     // sign every download address
  // Leave live playlists alone: download first, and copy only what may be stored.
  bool skip_live = false;
  // Rewrite a body whose first element is MPD as a DASH manifest: its
  // addresses, by the rules of `rewrite`; every other body by its lines.
  bool dash = false;
  // The backup copy, the download and the stat of --verify go out at once;
  // each answer is then taken up in the fixed order below, as if it had just
  // come, and only the exchange that failed is tried again.
  bool overlap = false;
  // Count, for each key, what the rewrite leaves absolute that an option not
  // given would reach (tag URIs, manifests read by lines, live keys skipped),
  // so that the job's figures hold it; and say it at the end of the run.
  bool count_left = false;
  bool tell_left = false;
};

// The rewrite of one key, in its fixed order: the backup copy (when a backup
// bucket is set) complete before the download, then the host stripping, then
// (with --verify) the comparison of what was served with what the bucket
// holds and of the backup with the object, then the upload when anything
// changed. A failed backup leaves the playlist alone. A stop asked for
// abandons the key before its download or upload.
//
// With skip_live the download comes first, so that a live playlist is known
// before anything is copied: it ends there, skipped. A playlist that needs
// no change is not stored, so it is not copied either. Every other key is
// then copied and goes on as above; its backup still exists before its
// upload.
//
// With `overlap` the copy, the download and the stat go out at once, and
// their answers are taken up in this order; with skip_live too, the download
// and the stat go out at once and the copy waits for the download.
class RewriteWork final : public batch::KindOfWork {
 public:
  RewriteWork(RewriteSettings settings, command::Config config)
      : settings_(std::move(settings)), config_(std::move(config)) {}

  std::span<const batch::CountName> counts() const override;
  std::unique_ptr<batch::KeyWorker> NewWorker(batch::TransportSource& transports,
                                              const batch::StopRequest& stop) const override;
  // A connection to each endpoint; with overlap, the copy and the stat in
  // flight beside the download, over connections of their own.
  batch::WorkerNeeds needs() const override;
  // With tell_left, one line of what the job left absolute, when it left any.
  std::vector<std::string> EndLines(const batch::Tally& job) const override;

 private:
  RewriteSettings settings_;
  command::Config config_;
};

}  // namespace work
