#pragma once

#include <string>

namespace storage {

// The account's keys. The access key travels in clear at the head of every
// token and signature; the secret key is the HMAC key and is never sent. Both
// are taken byte for byte and never checked: a wrong key shows up as the
// service's refusal.
struct Credentials {
  std::string access_key;
  std::string secret_key;
};

}  // namespace storage
