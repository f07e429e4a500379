#include "work/rewrite_work.h"

#include "batch/steps.h"
#include "platform/compute_pool.h"
#include "platform/quoted_key.h"
#include "playlist/dash_manifest.h"
#include "playlist/live_manifest.h"
#include "playlist/live_playlist.h"
#include "playlist/relative_manifest.h"
#include "playlist/relative_path.h"
#include "playlist/rewrite.h"
#include "playlist/rewrite_with_options.h"
#include "work/client.h"
#include "work/key_steps.h"
#include "work/left_absolute.h"
#include "work/rewrite_outcome.h"
#include "work/side_lane.h"

namespace work {

namespace {

using batch::KeyRecord;
using batch::Next;

// The domain, the service's management endpoint and its upload endpoint.
constexpr size_t kEndpoints = 3;

// Whether keys get a backup copy.
bool Copies(const RewriteSettings& settings) {
  return !settings.bucket_bak.empty() && !settings.dry_run;
}

// The side exchanges of --overlap, over connections of their own. With
// skip_live the copy waits for the download, which tells whether to make it.
bool CopiesBeside(const RewriteSettings& settings) {
  return settings.overlap && Copies(settings) && !settings.skip_live;
}
bool StatsBeside(const RewriteSettings& settings) { return settings.overlap && settings.verify; }

// What a key's rewrite keeps between its steps.
struct Facts {
  RewriteFacts told;  // what its lines and report say
  // The bytes to upload, once rewritten.
  std::string playlist;
  // The size and content hash of what was fetched, for --verify.
  uint64_t fetched_size = 0;
  std::string fetched_hash;
  // What the upload needs to store only over the bytes that were fetched.
  std::string read_mark;
  // With --overlap: the answers of the exchanges sent at once, each until
  // the step it belongs to takes it up.
  std::optional<platform::Result<storage::CopyOutcome>> copied;
  std::optional<platform::Result<std::string>> downloaded;
  std::optional<platform::Result<std::optional<storage::ObjectStat>>> stat;
};

class RewriteWorker final : public batch::KeyWorker {
 public:
  RewriteWorker(const RewriteSettings& settings, const command::Config& config,
                batch::TransportSource& transports, const batch::StopRequest& stop)
      : settings_(settings),
        client_(Client::New(config, transports.NewTransport())),
        stop_(stop),
        loop_(transports.loop()),
        aside_(transports.aside()) {
    if (CopiesBeside(settings_)) {
      copy_side_.emplace(config, transports.NewTransport(), transports.loop());
    }
    if (StatsBeside(settings_)) {
      stat_side_.emplace(config, transports.NewTransport(), transports.loop());
    }
  }

  batch::Progress Advance(KeyRecord& record) override {
    if (!record.facts.has_value()) {
      record.facts = Facts{};
      FactsOf(record).told.dry_run = settings_.dry_run;
      // A live playlist, or one that needs no change, must be known before
      // its copy is made.
      if (settings_.skip_live) record.step = kDownload;
      if (settings_.overlap) record.step = kAtOnce;
    }
    return batch::WalkSteps<RewriteWorker>(record, *this, kSteps);
  }

 private:
  enum Step { kCopy, kDownload, kVerify, kVerifyBackup, kUpload, kAtOnce };

  Next Copy(KeyRecord& record);
  Next Download(KeyRecord& record);
  // The rewrite of a downloaded body in place, by its addresses or by its
  // lines, its facts told; for a manifest, the text its key fails with.
  std::optional<std::string> RewriteManifestBody(KeyRecord& record, std::string& body);
  void RewritePlaylistBody(KeyRecord& record, std::string& body);
  Next Verify(KeyRecord& record);
  Next VerifyBackup(KeyRecord& record);
  Next Upload(KeyRecord& record);
  Next AtOnce(KeyRecord& record);

  static constexpr Next (RewriteWorker::*kSteps[])(KeyRecord&) = {
      &RewriteWorker::Copy,         &RewriteWorker::Download, &RewriteWorker::Verify,
      &RewriteWorker::VerifyBackup, &RewriteWorker::Upload,   &RewriteWorker::AtOnce};

  bool Copies() const { return work::Copies(settings_); }
  platform::Result<std::string> Fetch(const KeyRecord& record) {
    return client_.Download(record.key, settings_.private_download);
  }

  // What follows the backup copy: the download, or with skip_live, what
  // follows the download that came first.
  Next Copied(KeyRecord& record);
  // What follows the download (and with skip_live, the copy after it): the
  // comparisons, the end, or the upload.
  Next Downloaded(KeyRecord& record);
  // What follows once every comparison held: the end, or the upload.
  Next Verified(KeyRecord& record);
  // What follows the rewrite once nothing more is to be compared: unchanged,
  // would rewrite in a dry run, or the upload.
  Next Rewritten(KeyRecord& record);

  static Facts& FactsOf(KeyRecord& record) { return *std::any_cast<Facts>(&record.facts); }

  // Work on `bytes` of a body; aside when they are many, so that the
  // exchanges of the fibers beside this one go on meanwhile.
  void Compute(size_t bytes, const std::function<void()>& work) {
    platform::ComputePool::RunOn(bytes, aside_, loop_, work);
  }

  // The key's work ends as `name`.
  Next Done(KeyRecord& record, std::string_view name) {
    Finish(record, RewriteOutcome(record.key, name, FactsOf(record).told, Attempts(record)));
    return Next::Done();
  }
  // The key fails with `text`; `service_cause`, a refusal of the service, may
  // be one that stops the run.
  Next Failed(KeyRecord& record, std::string text, const platform::Error* service_cause = nullptr) {
    batch::KeyOutcome outcome =
        RewriteOutcome(record.key, batch::kFailed, FactsOf(record).told, Attempts(record), text);
    if (service_cause != nullptr) outcome.stops_run = StopsRun(*service_cause);
    Finish(record, std::move(outcome));
    return Next::Done();
  }
  // An exchange about the key failed for good.
  Next ExchangeFailed(KeyRecord& record, std::string_view exchange, const platform::Error& cause,
                      std::string_view other_bucket = {}) {
    Next next = Failed(record, ExchangeFailure(exchange, record.key, cause, other_bucket), &cause);
    record.outcome.error_names_key = true;
    return next;
  }
  // The same for a text that does not name the key by itself: it is shown
  // after the quoted key, with or without --keep-going.
  Next FailedNamingKey(KeyRecord& record, const std::string& text) {
    Next next = Failed(record, platform::QuoteKey(record.key) + ": " + text);
    record.outcome.error_names_key = true;
    return next;
  }
  std::optional<Next> Retry(KeyRecord& record, const platform::Error& error) {
    return RetryOrAbandon(record, error, settings_.retries, stop_, random_);
  }

  const RewriteSettings& settings_;
  // How a DASH manifest's addresses are rewritten: as lines are.
  const playlist::AddressRewrite address_rewrite_ = playlist::LineRuleRewrite(settings_.rewrite);
  Client client_;
  const batch::StopRequest& stop_;
  platform::FiberLoop* const loop_;
  platform::ComputePool* const aside_;
  batch::SystemRandomSource random_;
  // With --overlap: where the copy and the stat go while the download does.
  std::optional<SideExchange> copy_side_;
  std::optional<SideExchange> stat_side_;
};

// The copy, the download and the stat go out at once and are all answered
// before the key goes on, so that no exchange of the key is in flight once
// it ends or waits to try again. The steps then take the answers up in their
// fixed order: a failed copy still fails the key before its playlist is
// looked at, and only the exchange that failed is sent again.
Next RewriteWorker::AtOnce(KeyRecord& record) {
  // With skip_live the copy comes after the download, and the steps from it.
  const Step first = settings_.skip_live ? kDownload : kCopy;
  // A stop asked for already: the steps go as they would without --overlap.
  if (stop_.requested() || (!copy_side_ && !stat_side_)) return Next::Step(first);
  Facts& facts = FactsOf(record);
  const std::string& key = record.key;
  if (copy_side_) copy_side_->lane.Start([&] { facts.copied = copy_side_->client.Copy(key); });
  if (stat_side_) stat_side_->lane.Start([&] { facts.stat = stat_side_->client.Stat(key); });
  facts.downloaded = Fetch(record);
  if (copy_side_) copy_side_->lane.Wait();
  if (stat_side_) stat_side_->lane.Wait();
  // Until Download takes it up, perhaps after the copy was tried again.
  record.holds_playlist = facts.downloaded->has_value();
  return Next::Step(first);
}

Next RewriteWorker::Copy(KeyRecord& record) {
  RewriteFacts& told = FactsOf(record).told;
  if (!Copies()) {
    told.backup = settings_.bucket_bak.empty() ? BackupState::kOff : BackupState::kInDryRun;
    return Copied(record);
  }
  auto copied =
      FactsOf(record).copied ? TakeAnswer(FactsOf(record).copied) : client_.Copy(record.key);
  if (!copied) {
    if (auto later = Retry(record, copied.error())) return *later;
    told.backup = BackupState::kFailed;
    // Without its backup the original would be lost: the playlist is left alone.
    return Failed(record,
                  "backup copy of key \"" + record.key + "\" into bucket \"" +
                      settings_.bucket_bak + "\" failed: " + copied.error().text,
                  &copied.error());
  }
  // A copy whose answer was lost and that then found its destination taken
  // was most likely made by that lost try.
  told.backup = *copied == storage::CopyOutcome::kAlreadyThere && !record.lost_answer
                    ? BackupState::kExisted
                    : BackupState::kMade;
  return Copied(record);
}

Next RewriteWorker::Copied(KeyRecord& record) {
  return settings_.skip_live ? Downloaded(record) : Next::Step(kDownload);
}

Next RewriteWorker::Download(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  Facts& facts = FactsOf(record);
  RewriteFacts& told = facts.told;
  record.holds_playlist = false;
  auto body = facts.downloaded ? TakeAnswer(facts.downloaded) : Fetch(record);
  if (!body) {
    if (auto later = Retry(record, body.error())) return *later;
    Next next = Failed(record, DownloadFailureText(body.error(), settings_.private_download));
    record.outcome.stops_run = DownloadStopsRun(body.error(), settings_.private_download);
    return next;
  }
  told.bytes_before = body->size();
  if (settings_.skip_live) {
    // Both read the whole body: aside, as the rewrite is.
    Compute(body->size(), [&] {
      told.live = playlist::IsLivePlaylist(*body) || playlist::IsLiveManifest(*body);
      if (told.live && settings_.count_left) {
        told.left.live = true;
        told.left.live_addresses =
            LiveAddresses(*body, settings_.rewrite, settings_.dash, client_.url(record.key));
      }
    });
  }
  if (told.live) {
    told.bytes_after = told.bytes_before;
    return Done(record, kSkipped);
  }
  std::optional<std::string> failure;
  Compute(body->size(), [&] {
    if (settings_.verify) {
      facts.fetched_size = body->size();
      facts.fetched_hash = client_.HashOf(*body);
    }
    facts.read_mark = client_.ReadMark(*body);
    if (settings_.dash && playlist::IsDashManifest(*body)) {
      failure = RewriteManifestBody(record, *body);
    } else {
      RewritePlaylistBody(record, *body);
    }
  });
  if (failure) return FailedNamingKey(record, *failure);
  told.bytes_after = body->size();
  // Kept for an upload that may follow (and, as ever, for --verify in a dry run).
  if (told.lines_changed > 0 && (settings_.verify || !settings_.dry_run)) {
    facts.playlist = std::move(*body);
    record.holds_playlist = true;
  }
  if (!settings_.skip_live) return Downloaded(record);
  // Only what is stored needs a backup: a playlist that needs no change is
  // left without one.
  if (told.lines_changed == 0 && Copies()) {
    told.backup = BackupState::kNotNeeded;
    return Downloaded(record);
  }
  return Next::Step(kCopy);
}

std::optional<std::string> RewriteWorker::RewriteManifestBody(KeyRecord& record,
                                                              std::string& body) {
  RewriteFacts& told = FactsOf(record).told;
  // Relative addresses lead from the base each resolves against, the
  // outermost being the manifest's own address.
  playlist::AddressRewrite relative;
  if (settings_.rewrite.relative) {
    relative = playlist::RelativeManifestRewrite(settings_.rewrite, client_.url(record.key));
  }
  auto manifest =
      playlist::RewriteManifest(body, settings_.rewrite.relative ? relative : address_rewrite_,
                                settings_.dry_run_changes ? kDryRunShownChanges : 0);
  // Its addresses cannot be told apart from the rest with any certainty.
  if (!manifest) return DashManifestFailure(manifest.error());
  // A segment address that Representations below resolve against bases of
  // their own cannot be made relative to one of them: the key is left.
  if (settings_.rewrite.relative && manifest->addresses_changed > 0 &&
      playlist::InheritsSegmentsAcrossBases(body)) {
    return "the DASH manifest has segment addresses that levels below them resolve against "
           "BaseURLs of their own, which --relative cannot follow; nothing stored";
  }
  told.manifest = true;
  told.lines_changed = manifest->addresses_changed;
  if (settings_.dry_run_changes) {
    told.changes = DryRunChangeLines(manifest->shown, manifest->addresses_changed);
  }
  if (told.lines_changed > 0) body = std::move(manifest->body);
  return std::nullopt;
}

void RewriteWorker::RewritePlaylistBody(KeyRecord& record, std::string& body) {
  RewriteFacts& told = FactsOf(record).told;
  // Relative addresses lead from the directory of the playlist's own address.
  const std::string address = settings_.rewrite.relative ? client_.url(record.key) : "";
  const std::string_view base = playlist::DirectoryPath(address);
  // The lines as they stand, before the rewrite below changes them in place.
  const bool default_rewrite = settings_.rewrite.IsDefault();
  if (settings_.dry_run_changes) {
    told.changes = default_rewrite ? DryRunChangeLines(body)
                                   : DryRunChangeLines(body, settings_.rewrite, base);
  }
  // Without options the rewrite is the plain strip, at its own speed.
  told.lines_changed = default_rewrite
                           ? playlist::StripHostsInPlace(body)
                           : playlist::RewriteHostsInPlace(body, settings_.rewrite, base);
  // Of what the lines left: a manifest's addresses that the line rule did not reach.
  if (settings_.count_left)
    told.left = LeftByLines(body, settings_.rewrite, client_.url(record.key));
}

Next RewriteWorker::Downloaded(KeyRecord& record) {
  // A key that needs no change is compared too: a cached copy that already
  // looks rewritten would hide an original that still needs it.
  if (settings_.verify) return Next::Step(kVerify);
  return Rewritten(record);
}

Next RewriteWorker::Rewritten(KeyRecord& record) {
  if (FactsOf(record).told.found_rewritten) return Done(record, kAlreadyRewritten);
  if (FactsOf(record).told.lines_changed == 0) return Done(record, kUnchanged);
  if (settings_.dry_run) return Done(record, kWouldRewrite);
  return Next::Step(kUpload);
}

Next RewriteWorker::Verify(KeyRecord& record) {
  Facts& facts = FactsOf(record);
  const RewriteFacts& told = facts.told;
  auto stat = facts.stat ? TakeAnswer(facts.stat) : client_.Stat(record.key);
  if (!stat) {
    if (auto later = Retry(record, stat.error())) return *later;
    return ExchangeFailed(record, "stat", stat.error());
  }
  const std::string served = SizeAndHash(facts.fetched_size, facts.fetched_hash);
  // A CDN in front of the bucket may serve an old copy for hours: storing its
  // rewrite would replace the newer playlist the bucket holds, and finding
  // nothing to change in it says nothing of the playlist the bucket holds.
  const std::string ending = told.lines_changed == 0 ? "nothing decided" : "not stored";
  if (!*stat) {
    return FailedNamingKey(record, "the domain served " + served +
                                       " but the bucket holds no such object, so the domain may "
                                       "serve a cached copy; " +
                                       ending);
  }
  if ((*stat)->size != facts.fetched_size || (*stat)->hash != facts.fetched_hash) {
    return FailedNamingKey(record, "the domain served " + served + " but the bucket holds " +
                                       SizeAndHash((*stat)->size, (*stat)->hash) +
                                       ", so the domain may serve a cached copy; " + ending);
  }
  // A backup the copy says it made must be there now; one that was already
  // there must hold the object that is about to be overwritten, which a
  // backup made before the object last changed does not. An unchanged key's
  // older backup tells whether an earlier run rewrote it.
  const bool check_backup =
      told.backup == BackupState::kMade || told.backup == BackupState::kExisted;
  return check_backup ? Next::Step(kVerifyBackup) : Verified(record);
}

Next RewriteWorker::VerifyBackup(KeyRecord& record) {
  Facts& facts = FactsOf(record);
  auto backup = client_.StatBackup(record.key);
  if (!backup) {
    if (auto later = Retry(record, backup.error())) return *later;
    return ExchangeFailed(record, "stat", backup.error(), settings_.bucket_bak);
  }
  const std::string ending =
      facts.told.lines_changed == 0 ? "the playlist needs no change" : "not stored";
  const std::string where = "the backup in \"" + settings_.bucket_bak + "\"";
  if (!*backup) {
    return FailedNamingKey(record, where + " is missing after its copy was answered; " + ending);
  }
  // The object's facts are those the domain served: Verify found them equal.
  if ((*backup)->size != facts.fetched_size || (*backup)->hash != facts.fetched_hash) {
    // A key that needs no change beside an older backup of other bytes was
    // rewritten before (by a leg of the job killed before its checkpoint
    // said so): its backup is the original, and nothing is stored.
    if (facts.told.backup == BackupState::kExisted && facts.told.lines_changed == 0) {
      facts.told.found_rewritten = true;
      return Verified(record);
    }
    return FailedNamingKey(
        record, where + " holds " + SizeAndHash((*backup)->size, (*backup)->hash) + ", not the " +
                    SizeAndHash(facts.fetched_size, facts.fetched_hash) + " of the object; " +
                    ending);
  }
  return Verified(record);
}

Next RewriteWorker::Verified(KeyRecord& record) {
  FactsOf(record).told.verified = true;
  return Rewritten(record);
}

Next RewriteWorker::Upload(KeyRecord& record) {
  // Nothing is stored once a stop was asked for; the next run redoes the key.
  if (stop_.requested()) return Abandoned(record);
  Facts& facts = FactsOf(record);
  storage::StoredObject stored_object;
  auto stored = client_.Up(record.key, facts.playlist, settings_.verify ? &stored_object : nullptr,
                           facts.read_mark);
  if (!stored) {
    if (auto later = Retry(record, stored.error())) return *later;
    return Failed(record, stored.error().text, &stored.error());
  }
  if (settings_.verify) {
    std::string sent;
    Compute(facts.playlist.size(), [&] { sent = client_.HashOf(facts.playlist); });
    if (stored_object.hash != sent) {
      return FailedNamingKey(
          record, "stored hash " +
                      (stored_object.hash.empty() ? "(none given)" : stored_object.hash) +
                      " differs from the hash " + sent + " of the bytes sent");
    }
  }
  return Done(record, kRewritten);
}

}  // namespace

std::span<const batch::CountName> RewriteWork::counts() const { return RewriteCounts(); }

batch::WorkerNeeds RewriteWork::needs() const {
  // As the worker makes its side exchanges.
  const size_t beside = (CopiesBeside(settings_) ? 1 : 0) + (StatsBeside(settings_) ? 1 : 0);
  return {.exchanges = 1 + beside, .connections = kEndpoints + beside};
}

std::unique_ptr<batch::KeyWorker> RewriteWork::NewWorker(batch::TransportSource& transports,
                                                         const batch::StopRequest& stop) const {
  return std::make_unique<RewriteWorker>(settings_, config_, transports, stop);
}

std::vector<std::string> RewriteWork::EndLines(const batch::Tally& job) const {
  if (!settings_.tell_left) return {};
  std::vector<std::string> lines;
  if (auto line = LeftAbsoluteLine(job)) lines.push_back(std::move(*line));
  if (auto line = UnsureUnchangedLine(job)) lines.push_back(std::move(*line));
  return lines;
}

}  // namespace work
