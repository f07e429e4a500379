#include "command/config.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/json_reader.h"
#include "platform/quoted_key.h"

namespace command {

std::array<platform::json::Field, 15> ConfigFields(Config& config) {
  // Table order matters: a member name that matches no field exactly goes to
  // the first one it matches without regard to case.
  return {{
      {"domain", &config.Domain},
      {"access_key", &config.AccessKey},
      {"secret_key", &config.SecretKey},
      {"bucket", &config.Bucket},
      {"bucket_bak", &config.BucketBak},
      {"keys_file_loc", &config.KeysFileLoc},
      {"management_host", &config.ManagementHost},
      {"upload_host", &config.UploadHost},
      {"secret_key_file", &config.SecretKeyFile},
      {"listing_host", &config.ListingHost},
      {"private", &config.Private},
      {"service", &config.Service},
      {"endpoint", &config.Endpoint},
      {"region", &config.Region},
      {"path_style", &config.PathStyle},
  }};
}

namespace {

// A secret key is a few dozen bytes; a longer first line is not one (and a
// device such as /dev/zero must not fill memory).
constexpr size_t kMaxSecretLine = 4096;

// The first line of the file at `path`, without its LF or CR LF.
platform::Result<std::string> ReadFirstLine(const std::string& path) {
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string line;
  char chunk[512];
  for (;;) {
    auto n = file->Read(chunk);
    if (!n) return std::unexpected(std::move(n.error()));
    const std::string_view got(chunk, *n);
    const size_t lf = got.find('\n');
    line.append(got.substr(0, lf));
    if (line.size() > kMaxSecretLine) {
      return platform::Fail("read " + path + ": first line longer than " +
                            std::to_string(kMaxSecretLine) + " bytes, not a secret key");
    }
    if (lf != std::string_view::npos || *n == 0) break;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

platform::Result<Config> loadCfg(const std::string& path,
                                 std::string_view secret_from_environment) {
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(std::move(file.error()));

  // Only the first value is read: the file is taken in chunks until that
  // value is complete, so what follows it (a pipe that stays open, a device,
  // any amount of text) is never waited for.
  // Each read asks for as much as was read so far, so that rescanning the
  // growing text costs no more than reading it.
  std::string text;
  for (;;) {
    const size_t start = text.size();
    text.resize(start + std::max<size_t>(4096, start));
    auto n = file->Read(std::span<char>(text).subspan(start));
    if (!n) return std::unexpected(std::move(n.error()));
    text.resize(start + *n);
    const bool at_end = *n == 0;
    Config config;
    const auto fields = ConfigFields(config);
    auto decoded = platform::json::DecodeFirstValue(text, "Config", fields, &config.UnknownMembers);
    if (!decoded && !at_end &&
        (decoded.error().failure == platform::json::Failure::kEmpty ||
         decoded.error().failure == platform::json::Failure::kCut)) {
      continue;  // the value goes on in the next chunk
    }
    if (!decoded) return std::unexpected(platform::Error(std::move(decoded.error())));
    // A null file sets nothing, yet the run cannot go on without a configuration.
    if (*decoded == platform::json::Decoded::kNull) {
      return platform::Fail("json: cannot unmarshal null into value of type Config");
    }
    // The secret may be kept out of the configuration, in a file of its own.
    if (config.SecretKey.empty() && !config.SecretKeyFile.empty()) {
      auto secret = ReadFirstLine(config.SecretKeyFile);
      if (!secret) return std::unexpected(std::move(secret.error()));
      config.SecretKey = std::move(*secret);
    } else if (config.SecretKey.empty()) {
      config.SecretKey = secret_from_environment;
    }
    return config;
  }
}

void TakeAwsEnvironment(Config& config, const AwsEnvironment& environment) {
  if (config.Service != kS3Service) return;
  if (config.AccessKey.empty()) config.AccessKey = environment.access_key_id;
  if (config.SecretKey.empty()) config.SecretKey = environment.secret_access_key;
  config.SessionToken = environment.session_token;
}

std::vector<std::string> UnknownMemberNotes(const Config& config) {
  std::vector<std::string> notes;
  for (const std::string& name : config.UnknownMembers) {
    notes.push_back("configuration member " + platform::QuoteKey(name) +
                    " names nothing and is ignored");
  }
  const bool s3 = config.Service == kS3Service;
  for (const auto& [name, given] : {std::pair{"management_host", !config.ManagementHost.empty()},
                                    std::pair{"upload_host", !config.UploadHost.empty()},
                                    std::pair{"listing_host", !config.ListingHost.empty()}}) {
    if (s3 && given) {
      notes.push_back(std::string("configuration member \"") + name +
                      "\" does not apply to an S3 service (its endpoint serves every request) "
                      "and is ignored");
    }
  }
  for (const auto& [name, given] :
       {std::pair{"endpoint", !config.Endpoint.empty()},
        std::pair{"region", !config.Region.empty()}, std::pair{"path_style", config.PathStyle}}) {
    if (!s3 && given) {
      notes.push_back(std::string("configuration member \"") + name +
                      "\" applies only with \"service\": \"s3\" and is ignored");
    }
  }
  return notes;
}

}  // namespace command
