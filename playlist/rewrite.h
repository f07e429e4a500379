#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace playlist {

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
// buffer. Returns the number of lines it changed (those that began with
// "http://"); 0, with `body` untouched, when no line matched.
size_t StripHostsInPlace(std::string& body);

// One line that StripHosts changes, without its LF: as it stands in the body,
// and what StripHosts leaves of it (a suffix of `before`). Both point into the
// body.
struct ChangedLine {
  std::string_view before;
  std::string_view after;
};

// Every line that StripHosts changes in `body`, in order.
std::vector<ChangedLine> ChangedLines(std::string_view body);
// Only the first `limit` of them, so that what is kept stays small however
// big the body; `count` is set to how many there are in all.
std::vector<ChangedLine> ChangedLines(std::string_view body, size_t limit, size_t& count);

}  // namespace playlist
