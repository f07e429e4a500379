#pragma once

namespace batch {

// The statuses a run ends with. kConfig is -1, which the system reports as 255.
enum class ExitStatus : int {
  kOk = 0,
  kConfig = -1,    // a usage error, or the configuration cannot be loaded or used
  kKeysFile = 1,   // the keys file cannot be opened or read to its end
  kKeyFailed = 2,  // a key failed
  kSigint = 130,   // stopped by SIGINT
  kSigterm = 143,  // stopped by SIGTERM
};

constexpr int ToInt(ExitStatus status) { return static_cast<int>(status); }

}  // namespace batch
