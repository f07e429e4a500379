#pragma once

#include <string>
#include <string_view>

#include "m3u8/config.h"
#include "platform/error.h"
#include "platform/http.h"
#include "storage/service_connection.h"

namespace m3u8 {

// The tool's handle on the storage service for one run: the configuration and
// the one connection for zone 0.
class Client {
 public:
  // Stores the configuration's keys as the process-wide default credentials and
  // builds the connection. Sends nothing and cannot fail.
  static Client New(Config config);

  // Stores `data` under `key` in the configured bucket with a fresh upload token.
  [[nodiscard]] platform::Status Up(const std::string& key, std::string_view data);
  // Copies bucket:key into backup-bucket:key on the service's side.
  [[nodiscard]] platform::Status Copy(const std::string& key);
  // The download address of `key` through the public domain. The key is
  // percent-encoded (all but A-Z a-z 0-9 - . _ ~ /), so that "?", "#" or "%" in
  // a key can never fetch another object.
  std::string url(std::string_view key) const;
  // Downloads the playlist under `key`, strips the hosts and, when anything was
  // stripped, uploads the result over the same key.
  [[nodiscard]] platform::Status M3u8RmDomain(const std::string& key);

  const Config& config() const { return config_; }

 private:
  Client(Config config, storage::ServiceConnection connection)
      : config_(std::move(config)), connection_(std::move(connection)) {}

  Config config_;
  storage::ServiceConnection connection_;
};

}  // namespace m3u8
