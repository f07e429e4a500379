#pragma once

#include <optional>
#include <string>

#include "emulator/emulator.h"

namespace emulator {

// The tool's configuration file for a run against `emulator`: one JSON object,
// a member a line, with every member a run needs:
//   {
//     "domain": "127.0.0.1:PORT",
//     "management_host": "http://127.0.0.1:PORT",
//     "listing_host": "http://127.0.0.1:PORT",   (the management origin)
//     "upload_host": "http://127.0.0.1:PORT",
//     "access_key": "...",
//     "secret_key": "...",          or "secret_key_file": "<absolute path>"
//     "bucket": "<first bucket>",
//     "bucket_bak": "<second bucket, or empty>",
//     "private": true,              only for a private download domain
//     "keys_file_loc": ""           to fill in
//   }
// followed by a line feed. A secret read from `secret_key_file` is named by
// that file, never copied into the text.
std::string ToolConfiguration(const Emulator& emulator,
                              const std::optional<std::string>& secret_key_file);

}  // namespace emulator
