#include "run/config_check.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "batch/keys_reader.h"
#include "platform/file.h"
#include "platform/quoted_key.h"
#include "platform/url.h"
#include "run/run_pace.h"
#include "storage/refusal.h"
#include "work/client.h"

namespace run {

namespace {

// What to look at when an exchange with the service failed: the keys or the
// bucket for its refusals of them, else the endpoint the exchange went to.
std::string Refusal(const platform::Error& error, const std::string& bucket_member,
                    const std::string& bucket, const std::string& endpoint_member) {
  switch (storage::RefusalOf(error)) {
    case storage::Refusal::kCredentials:
      return "credentials refused (" + error.text + "): check access_key and secret_key";
    case storage::Refusal::kNoSuchBucket:
      return "bucket \"" + bucket + "\" refused (" + error.text + "): check " + bucket_member;
    case storage::Refusal::kNone:
      break;
  }
  return error.text + ": check " + endpoint_member;
}

// The first key of the keys file: nullopt when there is no such file yet
// (--list-keys may be about to write it), else the key, or what kept it from
// being read.
std::optional<platform::Result<std::optional<std::string>>> FirstKey(const std::string& path) {
  std::error_code failed;
  if (!std::filesystem::exists(path, failed) && !failed) return std::nullopt;
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(file.error());
  KeysReader keys(std::move(*file));
  std::optional<std::string> key = keys.Next();
  if (!key && keys.error()) return std::unexpected(*keys.error());
  return key;
}

// The checks of one --check, in order, each adding its line; what one finds
// (a key the bucket holds, its bytes) serves the ones after it.
class Checks {
 public:
  Checks(const RunSettings& settings, work::Client& client)
      : settings_(settings), config_(settings.config), client_(client) {}

  void ConfigurationNotes();
  void S3Endpoint();
  void CredentialsAndBucket();
  void BackupBucket();
  void KeysFile();
  void DownloadDomain();
  void UploadEndpoint();

  RunEnding Ending() {
    ending_.status = all_hold_ ? ExitStatus::kOk : ExitStatus::kKeyFailed;
    return std::move(ending_);
  }

 private:
  void Check(const std::string& what, const std::optional<std::string>& failure) {
    ending_.lines.push_back("check " + what + ": " + failure.value_or("ok"));
    if (failure) all_hold_ = false;
  }
  void Skip(const std::string& what, const std::string& why) {
    ending_.lines.push_back("check " + what + ": skipped: " + why);
  }

  std::string Endpoint(const char* service_member) const;

  const RunSettings& settings_;
  const Config& config_;
  work::Client& client_;
  const bool s3_ = config_.Service == command::kS3Service;
  RunEnding ending_;
  bool all_hold_ = true;
  bool listed_ = false;              // the bucket could be listed
  std::optional<std::string> held_;  // a key the bucket is known to hold
  std::optional<std::string> to_download_;
  std::optional<std::string> held_bytes_;  // what the domain served for held_
};

void Checks::ConfigurationNotes() {
  for (std::string& note : command::UnknownMemberNotes(config_)) {
    ending_.lines.push_back(std::move(note));
  }
  for (const auto& [name, value] :
       {std::pair{"domain", &config_.Domain}, std::pair{"access_key", &config_.AccessKey},
        std::pair{"secret_key", &config_.SecretKey}, std::pair{"bucket", &config_.Bucket}}) {
    if (!value->empty()) continue;
    // The secret may come from three places, and was looked for in each.
    std::string note = value == &config_.SecretKey
                           ? std::string(command::NoSecretKeyNote(config_))
                           : std::string("configuration member \"") + name + "\" is empty";
    if (s3_ && value == &config_.AccessKey) note += " and AWS_ACCESS_KEY_ID is not set";
    ending_.lines.push_back(std::move(note));
  }
}

// The endpoint to look at for a failed exchange: S3's one serves them all.
std::string Checks::Endpoint(const char* service_member) const {
  return s3_ ? "endpoint" : service_member;
}

void Checks::S3Endpoint() {
  if (!s3_) return;
  if (config_.Endpoint.empty()) {
    ending_.lines.push_back("configuration member \"endpoint\" is empty");
    return;
  }
  auto url = platform::ParseUrl(config_.Endpoint);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    ending_.lines.push_back("configuration member \"endpoint\" is not an http or https URL: " +
                            platform::QuoteKey(config_.Endpoint));
  }
}

void Checks::CredentialsAndBucket() {
  auto listed = client_.ListPage("", "", 1);
  if (!listed) {
    Check("credentials and bucket",
          Refusal(listed.error(), "bucket", config_.Bucket, Endpoint("listing_host")));
    return;
  }
  listed_ = true;
  Check("credentials and bucket", std::nullopt);
  if (!listed->items.empty()) held_ = listed->items.front().key;
}

void Checks::BackupBucket() {
  if (config_.BucketBak.empty()) return Skip("backup bucket", "no bucket_bak is set");
  auto backup = client_.ListBackupPage(1);
  Check("backup bucket", backup
                             ? std::nullopt
                             : std::optional(Refusal(backup.error(), "bucket_bak",
                                                     config_.BucketBak, Endpoint("listing_host"))));
}

// The key to download: the keys file's first, unless the bucket is known not
// to hold it.
void Checks::KeysFile() {
  auto first = FirstKey(config_.KeysFileLoc);
  if (!first) {
    Skip("keys file", config_.KeysFileLoc + " does not exist yet (--list-keys can write it)");
  } else if (!*first || !**first) {
    Check("keys file", *first ? "it holds no key to try" : first->error().text);
  } else if (!listed_) {
    // The bucket cannot be asked; the file itself reads.
    to_download_ = ***first;
    Check("keys file", std::nullopt);
  } else {
    const std::string& key = ***first;
    auto stat = client_.Stat(key);
    if (!stat) {
      Check("keys file",
            Refusal(stat.error(), "bucket", config_.Bucket, Endpoint("management_host")));
      to_download_ = key;
    } else if (!*stat) {
      Check("keys file", "the first key " + platform::QuoteKey(key) + " is not in bucket \"" +
                             config_.Bucket + "\": check keys_file_loc");
    } else {
      Check("keys file", std::nullopt);
      to_download_ = held_ = key;
    }
  }
  if (!to_download_) to_download_ = held_;
}

void Checks::DownloadDomain() {
  if (!to_download_) {
    return Skip("download domain",
                listed_ ? "bucket \"" + config_.Bucket + "\" holds no key to download"
                        : std::string("no key to download: the keys file names none and the "
                                      "bucket could not be listed"));
  }
  const bool private_download = settings_.options.private_download;
  auto body = client_.Download(*to_download_, private_download);
  Check("download domain",
        body ? std::nullopt
             : std::optional(work::DownloadFailureText(body.error(), private_download) +
                             ": check domain (it must serve bucket \"" + config_.Bucket + "\")"));
  if (body && to_download_ == held_) held_bytes_ = std::move(*body);
}

// An upload that cannot take effect: a new key only, over a key the bucket
// holds, with the very bytes the domain served for it, so that even a service
// that ignored the condition would change nothing of what the key holds.
void Checks::UploadEndpoint() {
  if (!held_) {
    return Skip("upload endpoint", listed_ ? "bucket \"" + config_.Bucket +
                                                 "\" holds no key an upload could be refused for"
                                           : std::string("the bucket could not be listed"));
  }
  if (!held_bytes_) {
    return Skip("upload endpoint", "the bytes of " + platform::QuoteKey(*held_) +
                                       " could not be downloaded, and no other upload is "
                                       "sure to change nothing");
  }
  auto stored = client_.UpNew(*held_, *held_bytes_);
  if (!stored) {
    Check("upload endpoint",
          Refusal(stored.error(), "bucket", config_.Bucket, Endpoint("upload_host")));
  } else if (*stored == storage::CopyOutcome::kMade && s3_) {
    Check("upload endpoint", "it stored " + platform::QuoteKey(*held_) +
                                 " although it was sent for a new key only (If-None-Match: *): "
                                 "the server ignores the condition, so a backup that another run "
                                 "writes at the same moment could be overwritten");
  } else if (*stored == storage::CopyOutcome::kMade) {
    Check("upload endpoint", "it stored " + platform::QuoteKey(*held_) +
                                 " although its token allowed a new key only: check "
                                 "upload_host");
  } else {
    Check("upload endpoint", std::nullopt);
  }
}

}  // namespace

RunEnding CheckConfiguration(const RunSettings& settings, const RunEnvironment& env) {
  // A check takes no signals: nothing asks its waits for a turn to end early.
  const StopRequest no_stop;
  const RunPace pace(settings.options.rate);
  std::unique_ptr<platform::Transport> transport =
      pace.Wrap(MakeTransport(env, settings.options.max_time_seconds), no_stop);
  work::Client client = work::Client::New(settings.config, *transport);
  Checks checks(settings, client);
  checks.ConfigurationNotes();
  checks.S3Endpoint();
  checks.CredentialsAndBucket();
  checks.BackupBucket();
  checks.KeysFile();
  checks.DownloadDomain();
  checks.UploadEndpoint();
  return checks.Ending();
}

}  // namespace run
