#include "run/config_check.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "batch/keys_reader.h"
#include "platform/file.h"
#include "platform/quoted_key.h"
#include "playlist/playlist_download.h"
#include "run/run_pace.h"
#include "work/client.h"

namespace run {

namespace {

// What to look at when an exchange with the service failed: the keys or the
// bucket for its refusals of them, else the endpoint the exchange went to.
std::string Refusal(const platform::Error& error, const std::string& bucket_member,
                    const std::string& bucket, const std::string& endpoint_member) {
  if (error.status == 401) {
    return "credentials refused (" + error.text + "): check access_key and secret_key";
  }
  if (error.status == 631) {
    return "bucket \"" + bucket + "\" refused (" + error.text + "): check " + bucket_member;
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

}  // namespace

RunEnding CheckConfiguration(const RunSettings& settings, const RunEnvironment& env) {
  const Config& config = settings.config;
  RunEnding ending;
  std::vector<ShownLine>& lines = ending.lines;
  for (const std::string& name : config.UnknownMembers) {
    lines.push_back("configuration member " + platform::QuoteKey(name) +
                    " names nothing and is ignored");
  }
  for (const auto& [name, value] :
       {std::pair{"domain", &config.Domain}, std::pair{"access_key", &config.AccessKey},
        std::pair{"secret_key", &config.SecretKey}, std::pair{"bucket", &config.Bucket}}) {
    if (!value->empty()) continue;
    // The secret may come from three places, and was looked for in each.
    lines.push_back(value == &config.SecretKey
                        ? std::string(command::kNoSecretKeyNote)
                        : std::string("configuration member \"") + name + "\" is empty");
  }
  bool all_hold = true;
  auto check = [&](const std::string& what, const std::optional<std::string>& failure) {
    lines.push_back("check " + what + ": " + failure.value_or("ok"));
    if (failure) all_hold = false;
  };
  auto skip = [&](const std::string& what, const std::string& why) {
    lines.push_back("check " + what + ": skipped: " + why);
  };

  // A check takes no signals: nothing asks its waits for a turn to end early.
  const StopRequest no_stop;
  const RunPace pace(settings.options.rate);
  std::unique_ptr<platform::Transport> transport =
      pace.Wrap(MakeTransport(env, settings.options.max_time_seconds), no_stop);
  work::Client client = work::Client::New(config, *transport);

  // A key the bucket is known to hold, for the checks that need one.
  std::optional<std::string> held;
  auto listed = client.ListPage("", "", 1);
  if (!listed) {
    check("credentials and bucket",
          Refusal(listed.error(), "bucket", config.Bucket, "listing_host"));
  } else {
    check("credentials and bucket", std::nullopt);
    if (!listed->items.empty()) held = listed->items.front().key;
  }

  if (config.BucketBak.empty()) {
    skip("backup bucket", "no bucket_bak is set");
  } else {
    auto backup = client.ListBackupPage(1);
    check("backup bucket", backup ? std::nullopt
                                  : std::optional(Refusal(backup.error(), "bucket_bak",
                                                          config.BucketBak, "listing_host")));
  }

  // The key to download: the keys file's first, unless the bucket is known
  // not to hold it.
  std::optional<std::string> to_download;
  auto first = FirstKey(config.KeysFileLoc);
  if (!first) {
    skip("keys file", config.KeysFileLoc + " does not exist yet (--list-keys can write it)");
  } else if (!*first || !**first) {
    check("keys file", *first ? "it holds no key to try" : first->error().text);
  } else if (!listed) {
    // The bucket cannot be asked; the file itself reads.
    to_download = ***first;
    check("keys file", std::nullopt);
  } else {
    const std::string& key = ***first;
    auto stat = client.Stat(key);
    if (!stat) {
      check("keys file", Refusal(stat.error(), "bucket", config.Bucket, "management_host"));
      to_download = key;
    } else if (!*stat) {
      check("keys file", "the first key " + platform::QuoteKey(key) + " is not in bucket \"" +
                             config.Bucket + "\": check keys_file_loc");
    } else {
      check("keys file", std::nullopt);
      to_download = held = key;
    }
  }
  if (!to_download) to_download = held;

  std::optional<std::string> downloaded;
  if (!to_download) {
    skip("download domain",
         listed ? "bucket \"" + config.Bucket + "\" holds no key to download"
                : std::string("no key to download: the keys file names none and the bucket "
                              "could not be listed"));
  } else {
    const bool private_download = settings.options.private_download;
    auto body = playlist::DownloadPlaylist(
        client.transport(),
        client.DownloadAddress(*to_download, private_download, std::time(nullptr)));
    check("download domain",
          body ? std::nullopt
               : std::optional(work::DownloadFailureText(body.error(), private_download) +
                               ": check domain (it must serve bucket \"" + config.Bucket + "\")"));
    if (body && to_download == held) downloaded = std::move(*body);
  }

  // An upload that cannot take effect: a new key only, over a key the bucket
  // holds. Its own bytes are sent when known, so that even a service that
  // took it would change nothing.
  if (!held) {
    skip("upload endpoint",
         listed ? "bucket \"" + config.Bucket + "\" holds no key an upload could be refused for"
                : std::string("the bucket could not be listed"));
  } else {
    auto stored = client.UpNew(*held, downloaded.value_or(""));
    if (!stored) {
      check("upload endpoint", Refusal(stored.error(), "bucket", config.Bucket, "upload_host"));
    } else if (*stored == storage::CopyOutcome::kMade) {
      check("upload endpoint", "it stored " + platform::QuoteKey(*held) +
                                   " although its token allowed a new key only: check "
                                   "upload_host");
    } else {
      check("upload endpoint", std::nullopt);
    }
  }
  ending.status = all_hold ? ExitStatus::kOk : ExitStatus::kKeyFailed;
  return ending;
}

}  // namespace run
