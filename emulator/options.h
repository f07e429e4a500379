#pragma once

#include <optional>
#include <span>
#include <string>

#include "emulator/emulator.h"
#include "platform/error.h"

namespace emulator {

extern const char kUsage[];

// What the program's command line asks for. Options take their value as the
// next argument or after "=" ("--latency=20"); a later value replaces an
// earlier one, but --fail, --drop and --unmade add a rule each time, --bucket a bucket
// (the first is the download domain's) and --stale a key. --private takes no
// value.
struct CommandLine {
  enum class Action { kServe, kList, kCat, kHelp };
  Action action = Action::kServe;
  Options options;  // the root for every action, the rest for kServe
  // --secret-key-file, which the caller reads into options.secret_key.
  std::optional<std::string> secret_key_file;
  std::string seed;  // a folder whose files kServe stores first; empty for none
  // A folder whose files kServe makes the download domain's stale copies
  // (Options::stale_copies), keyed as `seed` keys them; empty for none.
  std::string stale_seed;
  std::string bucket;  // for kList and kCat
  std::string key;     // for kCat
};

// Reads the arguments after the program's name. An error's text says what is
// wrong, for a usage message.
[[nodiscard]] platform::Result<CommandLine> ParseCommandLine(std::span<const std::string> args);

// "ENDPOINT:EVERY:STATUS" and "ENDPOINT:EVERY", as --fail, --drop and --unmade
// take them.
[[nodiscard]] platform::Result<FailRule> ParseFailRule(std::string_view text);
[[nodiscard]] platform::Result<DropRule> ParseDropRule(std::string_view text);
[[nodiscard]] platform::Result<UnmadeRule> ParseUnmadeRule(std::string_view text);

}  // namespace emulator
