#pragma once

#include "platform/error.h"

namespace storage {

// A refusal that every other request of the run would meet as well, since
// it is of the account or the bucket rather than of one object.
enum class Refusal {
  kNone,
  kCredentials,   // the service refused the access key or the signature
  kNoSuchBucket,  // the service has no such bucket
};

Refusal RefusalOf(const platform::Error& error);

}  // namespace storage
