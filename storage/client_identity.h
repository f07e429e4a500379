#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace storage {

// The "User-Agent" of every service request:
// "unhost-storage/7.0.5 (<os>; <arch>; <app name>) <run-time token>", with the
// operating system and architecture of the build in lower case. The
// application name is empty unless set.
const std::string& ClientIdentity();

// Sets the application name inside the identity. Only ASCII letters, digits,
// "_", "-", "." and blanks are accepted; otherwise the identity stays as it
// was and an "invalid argument" error is returned.
[[nodiscard]] platform::Status SetClientAppName(std::string_view app_name);

// The identity for a given application name, without validation.
std::string MakeClientIdentity(std::string_view app_name);

}  // namespace storage
