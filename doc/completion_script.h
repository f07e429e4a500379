#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command/options.h"
#include "platform/error.h"

namespace doc {

// The entries of a bash associative array from every option name (long ones
// as "--name", short ones as "-x") to the name of the value it takes, '' for
// a flag: `    [--jobs]='N'`, one a line. The completion script decides from
// the value's name what to offer (files for FILE).
std::string CompletionTable(std::span<const command::OptionRow> rows);

// The completion script: `script_template` (doc/unhost.bash.in) with
// @OPTION_VALUES@ filled in by CompletionTable.
platform::Result<std::string> CompletionScript(std::string_view script_template,
                                               std::span<const command::OptionRow> rows);

}  // namespace doc
