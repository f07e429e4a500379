/*
 * Carries one key's work between the storage service and the public domain. A playlist is
 * downloaded from the address that url builds, stripped of its hosts in memory, and written back
 * through Up only if something changed. Copies and upload tokens draw on the one connection, while
 * each upload makes its own token and uploader.
 */
#include "m3u8/client.h"

#include "m3u8/playlist_download.h"
#include "m3u8/rewrite.h"
#include "platform/url.h"
#include "storage/credentials.h"
#include "storage/form_uploader.h"
#include "storage/object_copy.h"
#include "storage/upload_policy.h"
#include "storage/upload_token.h"
#include "storage/zone_table.h"

namespace m3u8 {

namespace {
constexpr int kZone = 0;
constexpr uint32_t kUploadTokenExpiry = 3600;  // seconds
}  // namespace

Client Client::New(Config config) {
  // The connection is handed only the zone and the settings, not the keys, so the keys are stored
  // before it is built.
  storage::SetDefaultCredentials(config.AccessKey, config.SecretKey);
  storage::ServiceSettings settings;
  settings.management_host = config.ManagementHost;
  storage::ServiceConnection connection(kZone, std::move(settings));
  return Client(std::move(config), std::move(connection));
}

platform::Status Client::Up(const std::string& key, std::string_view data) {
  storage::UploadPolicy policy;
  policy.scope = config_.Bucket + ":" + key;
  policy.deadline = kUploadTokenExpiry;
  const std::string token = storage::MakeUploadToken(connection_.credentials(), policy);
  storage::UploadSettings settings;
  if (!config_.UploadHost.empty()) {
    // The configured endpoint replaces the first, the one uploads go to.
    settings.upload_hosts = storage::ZoneTable(kZone)->FormUploaderUploadHosts();
    settings.upload_hosts.front() = config_.UploadHost;
  }
  storage::FormUploader uploader(kZone, std::move(settings));
  auto stored = uploader.UploadForm(token, key, data);
  if (!stored && stored.error().text.empty()) {
    // A refusal without a message must still say something.
    stored.error().text = "status " + std::to_string(stored.error().status);
  }
  return stored;
}

platform::Status Client::Copy(const std::string& key) {
  return storage::CopyObject(connection_, config_.Bucket, key, config_.BucketBak, key);
}

// With the domain "cdn1", the key "a b.m3u8" is joined as "cdn1/a%20b.m3u8" before the scheme is
// put in front.
std::string Client::url(std::string_view key) const {
  std::string joined = config_.Domain + "/" + platform::PercentEncode(key, "/");
  if (joined.starts_with("http")) return joined;
  return "http://" + joined;
}

platform::Status Client::M3u8RmDomain(const std::string& key) {
  auto body = DownloadPlaylist(platform::DefaultTransport(), url(key));
  if (!body) return std::unexpected(body.error());
  auto rewritten = StripHosts(*body);
  // No value means that nothing was stripped: the stored object stays untouched and the call
  // succeeds.
  if (!rewritten) return {};
  return Up(key, *rewritten);
}

}  // namespace m3u8
