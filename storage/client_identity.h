#pragma once

#include <string>

namespace storage {

// The "User-Agent" of every service request:
// "unhost-storage/7.0.5 (<os>; <arch>; ) <run-time token>", with the operating
// system and architecture of the build in lower case. The third slot, for an
// application's name, stays empty: the tool names none.
const std::string& ClientIdentity();

}  // namespace storage
