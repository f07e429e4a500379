/*
 * Runs the survey of a key: downloads its body, counts the absolute addresses by origin, and
 * finishes the record with an outcome. SurveyWork makes the workers and turns the tally into end
 * lines, while a SurveyWorker takes each record through its single step, Download. The parsing is
 * handed to a compute pool, and its results come back through local variables.
 */
#include "work/survey_work.h"

#include "batch/steps.h"
#include "platform/compute_pool.h"
#include "platform/quoted_key.h"
#include "playlist/absolute_addresses.h"
#include "playlist/dash_manifest.h"
#include "playlist/live_manifest.h"
#include "playlist/live_playlist.h"
#include "work/client.h"
#include "work/key_steps.h"
#include "work/origin_tally.h"
#include "work/survey_outcome.h"

namespace work {

namespace {

using batch::KeyRecord;
using batch::Next;

// Keeps references to the settings and the stop request, so both have to outlive the worker.
class SurveyWorker final : public batch::KeyWorker {
 public:
  SurveyWorker(const SurveySettings& settings, Client client, const batch::StopRequest& stop,
               batch::TransportSource& transports)
      : settings_(settings),
        client_(std::move(client)),
        stop_(stop),
        loop_(transports.loop()),
        aside_(transports.aside()) {}

  batch::Progress Advance(KeyRecord& record) override {
    return batch::WalkSteps<SurveyWorker>(record, *this, kSteps);
  }

 private:
  Next Download(KeyRecord& record);

  static constexpr Next (SurveyWorker::*kSteps[])(KeyRecord&) = {&SurveyWorker::Download};

  const SurveySettings& settings_;
  Client client_;
  const batch::StopRequest& stop_;
  platform::FiberLoop* const loop_;
  platform::ComputePool* const aside_;
  batch::SystemRandomSource random_;
};

Next SurveyWorker::Download(KeyRecord& record) {
  if (stop_.requested()) return Abandoned(record);
  auto body = client_.Download(record.key, settings_.private_download);
  if (!body) {
    // A result here means the key is to be retried or abandoned, so no outcome is recorded yet.
    // Only when there is none does the error become the key's final failure.
    if (auto later = RetryOrAbandon(record, body.error(), settings_.retries, stop_, random_)) {
      return *later;
    }
    batch::KeyOutcome outcome = SurveyFailedOutcome(
        DownloadFailureText(body.error(), settings_.private_download), Attempts(record));
    outcome.stops_run = DownloadStopsRun(body.error(), settings_.private_download);
    Finish(record, std::move(outcome));
    return Next::Done();
  }
  // Both are filled by reference inside the lambda and read once RunOn is back, so they are
  // declared outside it.
  SurveyFacts facts;
  std::optional<std::string> unreadable;
  // Long for a big body: aside, so that the exchanges beside it go on.
  platform::ComputePool::RunOn(body->size(), aside_, loop_, [&] {
    OriginTally origins;
    const bool manifest = playlist::IsDashManifest(*body);
    if (settings_.dash && manifest) {
      auto visited =
          playlist::VisitManifestAddresses(*body, [&](const playlist::ManifestAddress& address) {
            // A manifest's addresses can be relative too, and those have no origin to count.
            if (playlist::IsAbsoluteAddress(address.value)) origins.Add(address.value);
          });
      // Leaves only the lambda: facts stays empty, and the failure is recorded further down.
      if (!visited) {
        unreadable = DashManifestUnreadable(visited.error());
        return;
      }
    } else {
      playlist::VisitAbsoluteAddresses(*body,
                                       [&](std::string_view address) { origins.Add(address); });
    }
    // With dash off, a manifest has been read by its lines and is marked unread; with dash on, it
    // is not.
    facts = SurveyFacts{.origins = origins.Sorted(),
                        .addresses = origins.addresses(),
                        .live = playlist::IsLivePlaylist(*body) || playlist::IsLiveManifest(*body),
                        .unread_manifest = manifest && !settings_.dash};
  });
  if (unreadable) {
    // A survey stores nothing, so its failure says nothing of storing.
    batch::KeyOutcome outcome =
        SurveyFailedOutcome(platform::QuoteKey(record.key) + ": " + *unreadable, Attempts(record));
    // The text built above already begins with the quoted key.
    outcome.error_names_key = true;
    Finish(record, std::move(outcome));
    return Next::Done();
  }
  Finish(record, SurveyedOutcome(record.key, std::move(facts), Attempts(record)));
  return Next::Done();
}

}  // namespace

std::span<const batch::CountName> SurveyWork::counts() const { return SurveyCounts(); }

std::unique_ptr<batch::KeyWorker> SurveyWork::NewWorker(batch::TransportSource& transports,
                                                        const batch::StopRequest& stop) const {
  // The worker gets a transport of its own but refers to this object's settings_, so the
  // SurveyWork has to outlive it.
  return std::make_unique<SurveyWorker>(settings_, Client::New(config_, transports.NewTransport()),
                                        stop, transports);
}

void SurveyWork::AddFigures(batch::Tally& tally, const batch::KeyOutcome& outcome) const {
  AddOrigins(tally, outcome.figures);
}

std::vector<std::string> SurveyWork::EndLines(const batch::Tally& job) const {
  // Passes the same dash setting that chose how manifests were read, so the lines say "addresses"
  // exactly when it was on.
  return SurveyEndLines(job, settings_.dash);
}

}  // namespace work
