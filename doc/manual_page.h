#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command/options.h"
#include "platform/error.h"

namespace doc {

// `text` as roff body text: backslashes and hyphens escaped (an option named
// in the text stays a copyable "-"), and a line that would begin with '.' or
// '\'' guarded so that it cannot be read as a request.
std::string RoffText(std::string_view text);

// The OPTIONS entries of the manual page: one tagged paragraph per row, the
// names in bold, the value's name in italics, and the row's help as its text.
std::string ManualOptions(std::span<const command::OptionRow> rows);

// The page: `page_template` (doc/unhost.1.in) with @VERSION@ and @OPTIONS@
// filled in.
platform::Result<std::string> ManualPage(std::string_view page_template, std::string_view version,
                                         std::span<const command::OptionRow> rows);

}  // namespace doc
