#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace m3u8 {

// Removes "http://" and the host (with any port) from every line that begins
// with "http://", so that such a line keeps only what follows from its first
// "/" on. This is exactly what replacing every match of the POSIX ERE
// "^http://[^/]*" compiled with REG_NEWLINE does: a line starts at the start of
// the body and after every LF (never after a CR alone), and the host runs up to
// the first "/" or LF, taking every other byte (CR, NUL, bytes >= 0x80).
// Returns the rewritten body, or std::nullopt when no line matched, so that an
// unchanged playlist is never uploaded again.
std::optional<std::string> StripHosts(std::string_view body);

// The same rewrite done inside `body`, so that a big playlist needs no second
// buffer. Returns false, leaving `body` untouched, when no line matched.
bool StripHostsInPlace(std::string& body);

}  // namespace m3u8
