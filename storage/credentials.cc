/*
 * Holds one process-wide set of credentials, replaced whole by the setter and lent out by
 * reference.
 */
#include "storage/credentials.h"

#include <utility>

namespace storage {
namespace {

Credentials& Defaults() {
  // Created empty on first use.
  static Credentials defaults;
  return defaults;
}

}  // namespace

void SetDefaultCredentials(std::string access_key, std::string secret_key) {
  Defaults() = Credentials{std::move(access_key), std::move(secret_key)};
}

const Credentials& DefaultCredentials() { return Defaults(); }

}  // namespace storage
