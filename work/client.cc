/*
 * Builds the bucket object for the configured service and routes the work on a key through it.
 * Calls on stored objects go to that one bucket object and return through a helper that fills in
 * an empty error text. Downloads take another way: the key becomes an address on the configured
 * domain, signed if asked, and is fetched over the bucket's own transport, unless the bucket
 * performs the signed read itself. Stripping a playlist joins the two paths, a download followed
 * by an upload to the same key.
 */
#include "work/client.h"

#include <ctime>

#include "platform/url.h"
#include "playlist/playlist_download.h"
#include "playlist/private_download.h"
#include "playlist/rewrite.h"
#include "storage/bucket.h"
#include "storage/s3/s3_bucket.h"

namespace work {

Client Client::New(command::Config config, platform::Transport& transport) {
  if (config.Service == command::kS3Service) {
    storage::s3::S3Settings s3;
    s3.bucket = config.Bucket;
    s3.endpoint = config.Endpoint;
    // An empty region leaves the default of S3Settings in place.
    if (!config.Region.empty()) s3.region = config.Region;
    s3.path_style = config.PathStyle;
    s3.access_key = config.AccessKey;
    s3.secret_key = config.SecretKey;
    s3.session_token = config.SessionToken;
    auto bucket = std::make_unique<storage::s3::S3Bucket>(std::move(s3), transport);
    // The config is given away only here, after the settings have taken their copies of its
    // fields.
    return Client(std::move(config), std::move(bucket));
  }
  // Any service other than S3 comes this way; Region, PathStyle and SessionToken play no part in
  // it.
  storage::BucketSettings settings;
  settings.name = config.Bucket;
  settings.credentials = storage::Credentials{config.AccessKey, config.SecretKey};
  settings.management_host = config.ManagementHost;
  settings.listing_host = config.ListingHost;
  settings.upload_endpoint = config.UploadHost;
  auto bucket = std::make_unique<storage::Bucket>(std::move(settings), transport);
  return Client(std::move(config), std::move(bucket));
}

namespace {

// A refusal without a message must still say something.
template <class T>
platform::Result<T> SaidAloud(platform::Result<T> result) {
  // Only the text is filled in: an error with status 403 and no text reads "status 403" and keeps
  // its status for callers that branch on it.
  if (!result && result.error().text.empty()) {
    result.error().text = "status " + std::to_string(result.error().status);
  }
  return result;
}

}  // namespace

platform::Status Client::Up(const std::string& key, std::string_view data,
                            storage::StoredObject* stored, std::string_view read_mark) {
  return SaidAloud(bucket_->StoreOver(key, data, read_mark, stored));
}

platform::Result<storage::CopyOutcome> Client::UpNew(const std::string& key,
                                                     std::string_view data) {
  return SaidAloud(bucket_->StoreNew(key, data));
}

platform::Result<std::optional<storage::ObjectStat>> Client::Stat(const std::string& key) {
  return SaidAloud(bucket_->StatIn(config_.Bucket, key));
}

platform::Result<std::optional<storage::ObjectStat>> Client::StatBackup(const std::string& key) {
  return SaidAloud(bucket_->StatIn(config_.BucketBak, key));
}

// Only the source is named; the destination is the bucket object's own bucket, the reverse of
// Copy.
platform::Status Client::Restore(const std::string& key) {
  return SaidAloud(bucket_->CopyOver(config_.BucketBak, key));
}

platform::Result<storage::ListingPage> Client::ListPage(std::string_view prefix,
                                                        std::string_view marker, int limit) {
  return SaidAloud(bucket_->ListPageIn(config_.Bucket, prefix, marker, limit));
}

// With no prefix or marker to pass, each call asks for the listing from its start.
platform::Result<storage::ListingPage> Client::ListBackupPage(int limit) {
  return SaidAloud(bucket_->ListPageIn(config_.BucketBak, "", "", limit));
}

platform::Result<storage::CopyOutcome> Client::Copy(const std::string& key) {
  return SaidAloud(bucket_->CopyTo(config_.BucketBak, key));
}

std::string Client::url(std::string_view key) const {
  std::string joined = config_.Domain + "/" + platform::PercentEncode(key, "/");
  // Text that begins with "http", and so "https" too, is kept; the rest gets plain http. The key
  // "a b/c?.m3u8" goes in as "a%20b/c%3F.m3u8".
  if (joined.starts_with("http")) return joined;
  return "http://" + joined;
}

std::string Client::DownloadAddress(std::string_view key, bool private_download,
                                    int64_t now) const {
  std::string address = url(key);
  if (!private_download) return address;
  // A signed address is good for an hour, as long as an upload token.
  return playlist::SignedDownloadAddress(address, config_.AccessKey, config_.SecretKey, now + 3600);
}

platform::Result<std::string> Client::Download(std::string_view key, bool private_download) const {
  if (private_download) {
    // When the bucket yields a signed read, that is the result and the domain is not contacted.
    if (auto read = bucket_->SignedRead(key)) return std::move(*read);
  }
  return playlist::DownloadPlaylist(bucket_->transport(),
                                    DownloadAddress(key, private_download, std::time(nullptr)));
}

// The private case is decided first, so a 401 there gets no hint at --private.
std::string DownloadFailureText(const platform::Error& error, bool private_download) {
  // The token in a signed address lets anyone read the object for an hour.
  if (private_download) return playlist::HideDownloadTokens(error.text);
  if (error.status == 401) return error.text + " (a private bucket? try --private)";
  return error.text;
}

// A failed download returns before any upload, so the stored object stays as it was.
platform::Status Client::M3u8RmDomain(const std::string& key) {
  auto body = Download(key, /*private_download=*/false);
  if (!body) return std::unexpected(body.error());
  // Rewritten inside the downloaded buffer and uploaded from it: a playlist is
  // held once, whatever its size.
  if (!playlist::StripHostsInPlace(*body)) return {};
  return Up(key, *body);
}

}  // namespace work
