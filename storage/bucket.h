#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"
#include "storage/credentials.h"
#include "storage/object_listing.h"
#include "storage/object_stat.h"
#include "storage/object_store.h"
#include "storage/service_connection.h"
#include "storage/upload_answer.h"

namespace storage {

// Where a bucket is reached. Every empty endpoint takes the zone's default.
struct BucketSettings {
  std::string name;
  Credentials credentials;  // taken as they are, empty keys included
  int zone = 0;
  std::string management_host;  // default ManagementHost()
  std::string listing_host;     // default ListingHost()
  // The endpoint uploads go to: a URL, or "-H <host> <url>". Default the first
  // of the zone's form-upload hosts.
  std::string upload_endpoint;
};

// One bucket of the service, with everything its exchanges need given
// explicitly: keys, endpoints and the transport, so that each worker can own
// its connections. Nothing process-wide is read.
class Bucket final : public ObjectStore {
 public:
  // `transport` must outlive the bucket. A zone outside the table stops the
  // program, as building its connection does.
  Bucket(BucketSettings settings, platform::Transport& transport);

  platform::Transport& transport() const override { return *transport_; }
  // The service's ContentHash.
  std::string HashOf(std::string_view bytes) const override;
  // The service's uploads cannot be made conditional: always empty.
  std::string ReadMark(std::string_view) const override { return {}; }

  // Copies name:key into destination_bucket:key on the service's side (one
  // signed request). An existing destination is reported as kAlreadyThere;
  // every other failure is the CallService error, unchanged.
  [[nodiscard]] platform::Result<CopyOutcome> CopyTo(std::string_view destination_bucket,
                                                     std::string_view key) override;
  // Copies source_bucket:key over name:key on the service's side with the
  // copy's overwriting form ("/force/true"), whatever name:key holds. Returns
  // the CallService error unchanged (status 612 when the source is missing).
  [[nodiscard]] platform::Status CopyOver(std::string_view source_bucket,
                                          std::string_view key) override;

  // The service's facts of name:key (one signed request), nullopt when it
  // holds no such object. Errors: StatObject's.
  [[nodiscard]] platform::Result<std::optional<ObjectStat>> Stat(std::string_view key);
  // The same for bucket:key, with this bucket's keys and endpoints (a restore
  // stats the backup bucket too).
  [[nodiscard]] platform::Result<std::optional<ObjectStat>> StatIn(std::string_view bucket,
                                                                   std::string_view key) override;

  // One page of the keys of name that begin with `prefix`, from `marker` on
  // (empty: the first page), from the listing host. A caller goes on with the
  // page's marker until a page is the last. Errors: ListObjectsPage's.
  [[nodiscard]] platform::Result<ListingPage> ListPage(std::string_view prefix,
                                                       std::string_view marker,
                                                       int limit = kListingPageLimit);
  // The same for another bucket, with this bucket's keys and endpoints.
  [[nodiscard]] platform::Result<ListingPage> ListPageIn(std::string_view bucket,
                                                         std::string_view prefix,
                                                         std::string_view marker,
                                                         int limit = kListingPageLimit) override;

  // Stores `bytes` under `key` with one form upload to the upload endpoint,
  // authorised by a token minted here for name:key, valid for an hour. The
  // bytes are sent from where they lie, never copied. Returns the CallService
  // error unchanged. When `stored` is given, it receives what the service's
  // answer says it stored (ReadUploadAnswer).
  [[nodiscard]] platform::Status Store(std::string_view key, std::string_view bytes,
                                       StoredObject* stored = nullptr);
  // The same with a token whose policy admits a new key only ("insertOnly"):
  // over an existing key the service refuses the upload without writing
  // anything, which is reported as kAlreadyThere. Every other failure is
  // Store's.
  [[nodiscard]] platform::Result<CopyOutcome> StoreNew(std::string_view key,
                                                       std::string_view bytes) override;
  // Store, the read mark having no use here.
  [[nodiscard]] platform::Status StoreOver(std::string_view key, std::string_view bytes,
                                           std::string_view read_mark,
                                           StoredObject* stored) override;
  // Private objects are read through the domain's signed addresses: nullopt.
  [[nodiscard]] std::optional<platform::Result<std::string>> SignedRead(std::string_view) override {
    return std::nullopt;
  }

 private:
  [[nodiscard]] platform::Status Upload(std::string_view key, std::string_view bytes,
                                        bool insert_only, StoredObject* stored);

  std::string name_;
  platform::Transport* transport_;
  ServiceConnection connection_;
  std::string upload_endpoint_;
  int zone_;
};

}  // namespace storage
