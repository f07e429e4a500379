#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "storage/credentials.h"
#include "storage/signing_transport.h"

namespace storage {

struct Zone;

// Explicit settings of a connection; every empty one takes its default.
struct ServiceSettings {
  // Taken exactly as given, empty keys included, so that nothing process-wide
  // decides what a connection signs with.
  std::optional<Credentials> credentials;
  // Without `credentials`: when the access key is empty, both keys are empty
  // (a secret key given alone is ignored).
  std::string access_key;
  std::string secret_key;
  std::string management_host;            // default ManagementHost()
  std::string listing_host;               // default ListingHost()
  std::string io_endpoint;                // default the zone's IO endpoint
  std::vector<std::string> upload_hosts;  // default the zone's list, A first
};

// The long-lived handle for management calls: credentials fixed when built,
// endpoints, and a client whose every request is signed and sent over a
// transport it is handed, which must outlive it. A zone outside the table
// stops the program with "invalid config: invalid zone".
class ServiceConnection {
 public:
  ServiceConnection(int zone, platform::Transport& transport, ServiceSettings settings = {});

  ServiceConnection(ServiceConnection&&) = default;
  ServiceConnection& operator=(ServiceConnection&&) = default;

  const Credentials& credentials() const { return signing_->credentials(); }
  // The signing client, for CallService.
  platform::Client& client() { return client_; }
  const std::string& management_host() const { return management_host_; }
  const std::string& listing_host() const { return listing_host_; }
  const std::string& io_endpoint() const { return io_endpoint_; }
  const std::vector<std::string>& upload_hosts() const { return upload_hosts_; }

 private:
  ServiceConnection(Zone zone, platform::Transport& transport, ServiceSettings settings);

  // Held by pointer so that the client's reference survives a move.
  std::unique_ptr<SigningTransport> signing_;
  platform::Client client_;
  std::string management_host_;
  std::string listing_host_;
  std::string io_endpoint_;
  std::vector<std::string> upload_hosts_;
};

}  // namespace storage
