#include "storage/bucket.h"

#include <cstdint>
#include <utility>

#include "storage/content_hash.h"
#include "storage/form_uploader.h"
#include "storage/object_copy.h"
#include "storage/upload_policy.h"
#include "storage/upload_token.h"
#include "storage/zone_table.h"

namespace storage {
namespace {

// The service's status for a copy, or a new-key-only upload, onto an existing object.
constexpr int kDestinationExists = 614;
constexpr uint32_t kUploadTokenExpiry = 3600;  // seconds

// Moves out the three members the connection needs and leaves name, zone and upload_endpoint
// alone, because the constructor still reads from the same settings.
ServiceSettings ConnectionSettings(BucketSettings& settings) {
  ServiceSettings connection;
  connection.credentials = std::move(settings.credentials);
  connection.management_host = std::move(settings.management_host);
  connection.listing_host = std::move(settings.listing_host);
  return connection;
}

}  // namespace

// Members are initialised in the order the class declares them, so the connection checks the zone
// before the body below looks it up in the table.
Bucket::Bucket(BucketSettings settings, platform::Transport& transport)
    : name_(std::move(settings.name)),
      transport_(&transport),
      connection_(settings.zone, transport, ConnectionSettings(settings)),
      upload_endpoint_(std::move(settings.upload_endpoint)),
      zone_(settings.zone) {
  // The connection has already stopped the program for a zone outside the table.
  if (upload_endpoint_.empty()) {
    upload_endpoint_ = ZoneTable(zone_)->FormUploaderUploadHosts().front();
  }
}

namespace {

// What a write that may only make a new object came to: made, or refused
// because the key is taken ("already there"), or another failure.
platform::Result<CopyOutcome> NewOnly(platform::Status written) {
  if (written) return CopyOutcome::kMade;
  // For example, 614 becomes kAlreadyThere, while 631 or a failure without a status stays an
  // error.
  if (written.error().status == kDestinationExists) return CopyOutcome::kAlreadyThere;
  return std::unexpected(std::move(written.error()));
}

}  // namespace

platform::Result<CopyOutcome> Bucket::CopyTo(std::string_view destination_bucket,
                                             std::string_view key) {
  // No copy mode is passed, so an existing destination is refused and NewOnly can tell it apart.
  return NewOnly(CopyObject(connection_, name_, key, destination_bucket, key));
}

platform::Status Bucket::CopyOver(std::string_view source_bucket, std::string_view key) {
  // The roles are the reverse of CopyTo's: here name_ is the destination.
  return CopyObject(connection_, source_bucket, key, name_, key, CopyMode::kOverwrite);
}

platform::Result<std::optional<ObjectStat>> Bucket::Stat(std::string_view key) {
  return StatObject(connection_, name_, key);
}

platform::Result<std::optional<ObjectStat>> Bucket::StatIn(std::string_view bucket,
                                                           std::string_view key) {
  return StatObject(connection_, bucket, key);
}

platform::Result<ListingPage> Bucket::ListPage(std::string_view prefix, std::string_view marker,
                                               int limit) {
  return ListObjectsPage(connection_, name_, prefix, marker, limit);
}

platform::Result<ListingPage> Bucket::ListPageIn(std::string_view bucket, std::string_view prefix,
                                                 std::string_view marker, int limit) {
  return ListObjectsPage(connection_, bucket, prefix, marker, limit);
}

platform::Status Bucket::Store(std::string_view key, std::string_view bytes, StoredObject* stored) {
  return Upload(key, bytes, /*insert_only=*/false, stored);
}

platform::Status Bucket::StoreOver(std::string_view key, std::string_view bytes,
                                   std::string_view /*read_mark*/, StoredObject* stored) {
  return Store(key, bytes, stored);
}

std::string Bucket::HashOf(std::string_view bytes) const { return ContentHash(bytes); }

platform::Result<CopyOutcome> Bucket::StoreNew(std::string_view key, std::string_view bytes) {
  return NewOnly(Upload(key, bytes, /*insert_only=*/true, nullptr));
}

platform::Status Bucket::Upload(std::string_view key, std::string_view bytes, bool insert_only,
                                StoredObject* stored) {
  UploadPolicy policy;
  policy.scope = name_ + ":" + std::string(key);
  // This is a lifetime, not a moment: the finished token carries the current time plus 3600.
  policy.deadline = kUploadTokenExpiry;
  policy.insert_only = insert_only ? 1 : 0;
  const std::string token = MakeUploadToken(connection_.credentials(), policy);
  // Made afresh for each upload; it holds no more than the endpoint.
  FormUploader uploader(zone_, *transport_, UploadSettings{{upload_endpoint_}});
  if (stored == nullptr) return uploader.UploadForm(token, key, bytes);
  std::string answer;
  // On failure *stored keeps what it held; it is assigned after a successful upload.
  if (auto sent = uploader.UploadForm(token, key, bytes, &answer); !sent) return sent;
  *stored = ReadUploadAnswer(answer);
  return {};
}

}  // namespace storage
