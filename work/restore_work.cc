#include "work/restore_work.h"

#include "batch/steps.h"
#include "platform/quoted_key.h"
#include "work/client.h"
#include "work/key_steps.h"
#include "work/report_members.h"
#include "work/side_lane.h"

namespace work {

namespace {

using batch::KeyRecord;
using batch::Next;

constexpr std::string_view kRestored = "restored";
constexpr std::string_view kUnchanged = "unchanged";
constexpr std::string_view kWouldRestore = "would_restore";

using Said = batch::CountName::Said;

// A restore's summary and progress line say what a restore does: it rewrites
// nothing and makes no backups. A dry run says what it would restore.
constexpr batch::CountName kCounts[] = {
    {kRestored, "restored", "restored", Said::kAlways, Said::kAlways},
    {kWouldRestore, "would be restored", "would be restored", Said::kWhenCounted,
     Said::kWhenCounted},
    {kUnchanged, "unchanged", "unchanged", Said::kAlways, Said::kAlways},
    {batch::kFailed, "failed", "failed", Said::kAlways, Said::kAlways},
};

// What a key's restore keeps between its steps.
struct Facts {
  uint64_t object_size = 0;  // 0 when the object is gone
  uint64_t backup_size = 0;
  std::string backup_hash;
  // With --overlap: the answers of the two stats sent at once, each until
  // its step takes it up.
  using StatAnswer = platform::Result<std::optional<storage::ObjectStat>>;
  std::optional<StatAnswer> backup_stat;
  std::optional<StatAnswer> object_stat;
};

class RestoreWorker final : public batch::KeyWorker {
 public:
  RestoreWorker(const RestoreSettings& settings, const command::Config& config,
                batch::TransportSource& transports, const batch::StopRequest& stop)
      : settings_(settings), client_(Client::New(config, transports.NewTransport())), stop_(stop) {
    if (settings_.overlap)
      backup_side_.emplace(config, transports.NewTransport(), transports.loop());
  }

  batch::Progress Advance(KeyRecord& record) override {
    if (!record.facts.has_value()) {
      record.facts = Facts{};
      if (settings_.overlap) record.step = kBothStats;
    }
    return batch::WalkSteps<RestoreWorker>(record, *this, kSteps);
  }

 private:
  enum Step { kStatBackup, kStatObject, kCopyBack, kConfirm, kBothStats };

  Next StatBackup(KeyRecord& record);
  Next StatObject(KeyRecord& record);
  Next CopyBack(KeyRecord& record);
  Next Confirm(KeyRecord& record);
  Next BothStats(KeyRecord& record);

  static constexpr Next (RestoreWorker::*kSteps[])(KeyRecord&) = {
      &RestoreWorker::StatBackup, &RestoreWorker::StatObject, &RestoreWorker::CopyBack,
      &RestoreWorker::Confirm, &RestoreWorker::BothStats};

  static Facts& FactsOf(KeyRecord& record) { return *std::any_cast<Facts>(&record.facts); }

  Next Done(KeyRecord& record, std::string_view name, const std::string& error = {});
  // After a failed exchange: the same step later, or the key fails; left
  // undone when the exchange never went because of a stop.
  Next RetryOrFail(KeyRecord& record, const platform::Error& error, std::string_view exchange,
                   std::string_view other_bucket = {}) {
    if (auto later = RetryOrAbandon(record, error, settings_.retries, stop_, random_)) {
      return *later;
    }
    Next next =
        Done(record, batch::kFailed, ExchangeFailure(exchange, record.key, error, other_bucket));
    record.outcome.error_names_key = true;
    record.outcome.stops_run = StopsRun(error);
    return next;
  }
  Next FailedNamingKey(KeyRecord& record, const std::string& text) {
    Next next = Done(record, batch::kFailed, platform::QuoteKey(record.key) + ": " + text);
    record.outcome.error_names_key = true;
    return next;
  }
  const RestoreSettings& settings_;
  Client client_;
  const batch::StopRequest& stop_;
  batch::SystemRandomSource random_;
  // With --overlap: where the backup's stat goes while the object's does.
  std::optional<SideExchange> backup_side_;
};

Next RestoreWorker::Done(KeyRecord& record, std::string_view name, const std::string& error) {
  const Facts& facts = FactsOf(record);
  batch::KeyOutcome outcome;
  outcome.name = name;
  outcome.attempts = Attempts(record);
  outcome.error = error;
  if (name == kWouldRestore) {
    outcome.lines.push_back(platform::QuoteKey(record.key) + ": would be restored");
  } else if (name != batch::kFailed) {
    outcome.verbose_line = platform::QuoteKey(record.key) + ": " + std::string(name);
    if (outcome.attempts > 1) {
      outcome.verbose_line += ", " + std::to_string(outcome.attempts) + " attempts";
    }
  }
  // The restore's own facts: the object's size before and the backup's, which
  // it has after.
  AppendMember(outcome.report_members, "bytes_before", facts.object_size);
  AppendMember(outcome.report_members, "bytes_after", facts.backup_size);
  AppendMember(outcome.report_members, "attempts", static_cast<uint64_t>(outcome.attempts));
  if (name == batch::kFailed) AppendMember(outcome.report_members, "error", error);
  Finish(record, std::move(outcome));
  return Next::Done();
}

// Both stats are answered before the steps take them up in their order, so
// that no exchange of the key is in flight once it ends or waits to try again.
Next RestoreWorker::BothStats(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  Facts& facts = FactsOf(record);
  const std::string& key = record.key;
  backup_side_->lane.Start([&] { facts.backup_stat = backup_side_->client.StatBackup(key); });
  facts.object_stat = client_.Stat(key);
  backup_side_->lane.Wait();
  return Next::Step(kStatBackup);
}

Next RestoreWorker::StatBackup(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  Facts& facts = FactsOf(record);
  auto backup = facts.backup_stat ? TakeAnswer(facts.backup_stat) : client_.StatBackup(record.key);
  if (!backup) return RetryOrFail(record, backup.error(), "stat", settings_.bucket_bak);
  if (!*backup) {
    return FailedNamingKey(record, "no backup in bucket \"" + settings_.bucket_bak + "\"");
  }
  facts.backup_size = (*backup)->size;
  facts.backup_hash = (*backup)->hash;
  return Next::Step(kStatObject);
}

Next RestoreWorker::StatObject(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  Facts& facts = FactsOf(record);
  auto object = facts.object_stat ? TakeAnswer(facts.object_stat) : client_.Stat(record.key);
  if (!object) return RetryOrFail(record, object.error(), "stat");
  facts.object_size = *object ? (*object)->size : 0;
  if (*object && (*object)->hash == facts.backup_hash) return Done(record, kUnchanged);
  if (settings_.dry_run) return Done(record, kWouldRestore);
  return Next::Step(kCopyBack);
}

Next RestoreWorker::CopyBack(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  auto restored = client_.Restore(record.key);
  if (!restored) return RetryOrFail(record, restored.error(), "restoring copy");
  return Next::Step(kConfirm);
}

// A copy the service answered may still not have been made: the key is
// restored once the bucket says it holds the backup's bytes.
Next RestoreWorker::Confirm(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  auto object = client_.Stat(record.key);
  if (!object) return RetryOrFail(record, object.error(), "stat");
  const Facts& facts = FactsOf(record);
  const std::string backup = SizeAndHash(facts.backup_size, facts.backup_hash);
  if (!*object) {
    return FailedNamingKey(record, "the bucket still holds no such object, not the backup's " +
                                       backup + "; not restored");
  }
  if ((*object)->size != facts.backup_size || (*object)->hash != facts.backup_hash) {
    return FailedNamingKey(record, "the bucket still holds " +
                                       SizeAndHash((*object)->size, (*object)->hash) +
                                       ", not the backup's " + backup + "; not restored");
  }
  return Done(record, kRestored);
}

}  // namespace

std::span<const batch::CountName> RestoreWork::counts() const { return kCounts; }

batch::WorkerNeeds RestoreWork::needs() const {
  // Every exchange of a restore goes to the service's management endpoint.
  const size_t beside = settings_.overlap ? 1 : 0;
  return {.exchanges = 1 + beside, .connections = 1 + beside};
}

std::unique_ptr<batch::KeyWorker> RestoreWork::NewWorker(batch::TransportSource& transports,
                                                         const batch::StopRequest& stop) const {
  return std::make_unique<RestoreWorker>(settings_, config_, transports, stop);
}

}  // namespace work
