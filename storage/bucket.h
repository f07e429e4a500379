#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"
#include "storage/credentials.h"
#include "storage/service_connection.h"

namespace storage {

// Where a bucket is reached. Every empty endpoint takes the zone's default.
struct BucketSettings {
  std::string name;
  Credentials credentials;  // taken as they are, empty keys included
  int zone = 0;
  std::string management_host;  // default ManagementHost()
  // The endpoint uploads go to: a URL, or "-H <host> <url>". Default the first
  // of the zone's form-upload hosts.
  std::string upload_endpoint;
};

enum class CopyOutcome {
  kMade,
  // The destination already held an object, which the service refuses to
  // overwrite; it keeps the version first copied into it.
  kAlreadyThere,
};

// One bucket of the service, with everything its exchanges need given
// explicitly: keys, endpoints and the transport, so that each worker can own
// its connections. Nothing process-wide is read.
class Bucket {
 public:
  // `transport` must outlive the bucket. A zone outside the table stops the
  // program, as building its connection does.
  Bucket(BucketSettings settings, platform::Transport& transport);

  platform::Transport& transport() const { return *transport_; }

  // Copies name:key into destination_bucket:key on the service's side (one
  // signed request). An existing destination is reported as kAlreadyThere;
  // every other failure is the CallService error, unchanged.
  [[nodiscard]] platform::Result<CopyOutcome> CopyTo(std::string_view destination_bucket,
                                                     std::string_view key);

  // Stores `bytes` under `key` with one form upload to the upload endpoint,
  // authorised by a token minted here for name:key, valid for an hour. The
  // bytes are sent from where they lie, never copied. Returns the CallService
  // error unchanged.
  [[nodiscard]] platform::Status Store(std::string_view key, std::string_view bytes);

 private:
  std::string name_;
  platform::Transport* transport_;
  ServiceConnection connection_;
  std::string upload_endpoint_;
  int zone_;
};

}  // namespace storage
