#include "m3u8/config.h"

#include <array>

#include "platform/file.h"
#include "platform/json_reader.h"

namespace m3u8 {

std::array<platform::json::Field, 8> ConfigFields(Config& config) {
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
  }};
}

platform::Result<Config> loadCfg(const std::string& path) {
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto text = file->ReadAll();
  if (!text) return std::unexpected(std::move(text.error()));

  Config config;
  const auto fields = ConfigFields(config);
  auto decoded = platform::json::DecodeFirstValue(*text, "Config", fields);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // A null file sets nothing, yet the run cannot go on without a configuration.
  if (*decoded == platform::json::Decoded::kNull) {
    return platform::Fail("json: cannot unmarshal null into value of type Config");
  }
  return config;
}

}  // namespace m3u8
