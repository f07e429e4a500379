#include "storage/service_connection.h"

#include <utility>

#include "storage/fatal_stop.h"
#include "storage/zone_table.h"

namespace storage {
namespace {

// A constructor has no way to return an error, and the tool only ever builds
// zone 0: a zone outside the table is a programming error, so it stops here.
Zone ZoneOrStop(int zone) {
  auto found = ZoneTable(zone);
  if (!found) FatalStop("invalid config: invalid zone");
  return *std::move(found);
}

Credentials PickCredentials(ServiceSettings& settings) {
  if (settings.credentials) return *std::move(settings.credentials);
  // Without an access key a secret key would sign for no one.
  if (settings.access_key.empty()) return Credentials{};
  return Credentials{std::move(settings.access_key), std::move(settings.secret_key)};
}

template <class T>
T OrDefault(T given, T fallback) {
  return given.empty() ? std::move(fallback) : std::move(given);
}

}  // namespace

ServiceConnection::ServiceConnection(int zone, platform::Transport& transport,
                                     ServiceSettings settings)
    : ServiceConnection(ZoneOrStop(zone), transport, std::move(settings)) {}

ServiceConnection::ServiceConnection(Zone zone, platform::Transport& transport,
                                     ServiceSettings settings)
    : signing_(std::make_unique<SigningTransport>(PickCredentials(settings), transport)),
      client_(*signing_, platform::Redirects::kRefuse),
      management_host_(OrDefault(std::move(settings.management_host), ManagementHost())),
      listing_host_(OrDefault(std::move(settings.listing_host), ListingHost())),
      io_endpoint_(OrDefault(std::move(settings.io_endpoint), zone.io_endpoint)),
      upload_hosts_(OrDefault(std::move(settings.upload_hosts), zone.ConnectionUploadHosts())) {}

}  // namespace storage
