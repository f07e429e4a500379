#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/config.h"
#include "platform/error.h"
#include "platform/http.h"
#include "storage/object_store.h"

namespace work {

// The tool's handle on the storage service: the configuration and the
// configured bucket, of whichever service the configuration names, with one
// transport for the bucket's exchanges and the downloads alike.
class Client {
 public:
  // Over `transport`, which must outlive the client: one per worker, so that
  // workers never share a connection. Sends nothing and cannot fail.
  static Client New(command::Config config, platform::Transport& transport);

  // Stores `data` under `key` in the configured bucket; with a `read_mark`
  // (ReadMark of the bytes read), only while the key still holds them, where
  // the bucket can make its store conditional. A refusal without a message
  // (Copy's too) reads "status N".
  [[nodiscard]] platform::Status Up(const std::string& key, std::string_view data,
                                    storage::StoredObject* stored = nullptr,
                                    std::string_view read_mark = {});
  // The hash the bucket's stats give for `bytes`.
  std::string HashOf(std::string_view bytes) const { return bucket_->HashOf(bytes); }
  // What Up needs to store only over the `read` bytes; empty where the bucket
  // cannot make its store conditional.
  std::string ReadMark(std::string_view read) const { return bucket_->ReadMark(read); }
  // The same for a new key only: over an existing key the service writes
  // nothing and refuses, which is kAlreadyThere.
  [[nodiscard]] platform::Result<storage::CopyOutcome> UpNew(const std::string& key,
                                                             std::string_view data);
  // Copies bucket:key into backup-bucket:key on the service's side. A backup
  // already there (made by an earlier run) is an outcome, not an error.
  [[nodiscard]] platform::Result<storage::CopyOutcome> Copy(const std::string& key);
  // The facts of bucket:key, or of backup-bucket:key; nullopt when there is
  // no such object.
  [[nodiscard]] platform::Result<std::optional<storage::ObjectStat>> Stat(const std::string& key);
  [[nodiscard]] platform::Result<std::optional<storage::ObjectStat>> StatBackup(
      const std::string& key);
  // Copies backup-bucket:key over bucket:key on the service's side.
  [[nodiscard]] platform::Status Restore(const std::string& key);
  // One page of the listing of the bucket, or of the backup bucket.
  [[nodiscard]] platform::Result<storage::ListingPage> ListPage(std::string_view prefix,
                                                                std::string_view marker, int limit);
  [[nodiscard]] platform::Result<storage::ListingPage> ListBackupPage(int limit);
  // The download address of `key` through the public domain. The key is
  // percent-encoded (all but A-Z a-z 0-9 - . _ ~ /), so that "?", "#" or "%" in
  // a key can never fetch another object.
  std::string url(std::string_view key) const;
  // The address a download of `key` goes to: url(key), and for a private
  // bucket signed with a deadline an hour after `now` (Unix seconds).
  std::string DownloadAddress(std::string_view key, bool private_download, int64_t now) const;
  // The playlist under `key`, downloaded through the domain (signed for a
  // private bucket).
  [[nodiscard]] platform::Result<std::string> Download(std::string_view key,
                                                       bool private_download) const;
  // Downloads the playlist under `key`, strips the hosts and, when anything was
  // stripped, uploads the result over the same key.
  [[nodiscard]] platform::Status M3u8RmDomain(const std::string& key);

  const command::Config& config() const { return config_; }
  // The transport of the bucket's exchanges and the downloads.
  platform::Transport& transport() const { return bucket_->transport(); }

 private:
  Client(command::Config config, std::unique_ptr<storage::ObjectStore> bucket)
      : config_(std::move(config)), bucket_(std::move(bucket)) {}

  command::Config config_;
  std::unique_ptr<storage::ObjectStore> bucket_;
};

// The text of a failed download for the operator: a signed address's token
// hidden, or, for a refusal of an anonymous one (401), the download's own text
// with a hint at --private.
std::string DownloadFailureText(const platform::Error& error, bool private_download);

}  // namespace work
