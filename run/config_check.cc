#include "run/config_check.h"

#include <ctime>
#include <memory>
#include <optional>

#include "batch/keys_reader.h"
#include "platform/file.h"
#include "platform/quoted_key.h"
#include "playlist/playlist_download.h"
#include "work/client.h"

namespace run {

namespace {

// What to look at when the service refused an exchange, by its status.
std::string Refusal(const platform::Error& error, const std::string& bucket_member,
                    const std::string& bucket) {
  if (error.status == 401) {
    return "credentials refused (" + error.text + "): check access_key and secret_key";
  }
  if (error.status == 631) {
    return "bucket \"" + bucket + "\" refused (" + error.text + "): check " + bucket_member;
  }
  return error.text;
}

// The first key of the keys file, or what kept it from being read.
platform::Result<std::optional<std::string>> FirstKey(const std::string& path) {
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
    if (value->empty())
      lines.push_back(std::string("configuration member \"") + name + "\" is empty");
  }
  bool all_hold = true;
  auto check = [&](const std::string& what, const std::optional<std::string>& failure) {
    lines.push_back("check " + what + ": " + failure.value_or("ok"));
    if (failure) all_hold = false;
  };

  std::unique_ptr<platform::Transport> transport =
      MakeTransport(env, settings.options.max_time_seconds);
  work::Client client = work::Client::New(config, *transport);

  auto first = FirstKey(config.KeysFileLoc);
  if (!first || !*first) {
    check("keys file", first ? "it holds no key to try" : first.error().text);
  } else {
    const std::string& key = **first;
    auto stat = client.Stat(key);
    if (!stat) {
      check("credentials and bucket", Refusal(stat.error(), "bucket", config.Bucket));
    } else if (!*stat) {
      check("credentials and bucket", "the credentials and the bucket hold, but the first key " +
                                          platform::QuoteKey(key) + " is not in bucket \"" +
                                          config.Bucket + "\": check keys_file_loc");
    } else {
      check("credentials and bucket", std::nullopt);
    }
  }
  if (!config.BucketBak.empty()) {
    auto listed = client.ListBackupPage(1);
    check("backup bucket",
          listed ? std::nullopt
                 : std::optional(Refusal(listed.error(), "bucket_bak", config.BucketBak)));
  }
  if (first && *first) {
    const bool private_download = settings.options.private_download;
    auto body = playlist::DownloadPlaylist(
        client.transport(), client.DownloadAddress(**first, private_download, std::time(nullptr)));
    check("download domain",
          body ? std::nullopt
               : std::optional(work::DownloadFailureText(body.error(), private_download, true) +
                               ": check domain (it must serve bucket \"" + config.Bucket + "\")"));
  }
  ending.status = all_hold ? ExitStatus::kOk : ExitStatus::kKeyFailed;
  return ending;
}

}  // namespace run
