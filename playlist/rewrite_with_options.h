#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/rewrite_options.h"

namespace playlist {

// The rewrite that the options choose. With the default options it gives
// exactly what StripHosts gives; StripHosts stays the faster way to get it.
//
// A line (starting at the body's start or after an LF) is a candidate when it
// begins with a chosen scheme and "://", in lower case. Its removed part runs
// from the scheme up to, not including, the first "/" after "://", or else up
// to the LF (a CR before the LF included) or the end of the body. The removed
// part is replaced by `replacement`, but only when its host matches one of
// `hosts` (or `hosts` is empty).
//
// The host is read from the removed part without the scheme and "://": it ends
// at the first "?" or "#" (a line without a path may carry a query, which is
// no part of the host), a CR just before the LF is not part of it, everything
// up to its last "@" is a user name, and a ":" after any "]" begins the port
// (so "[::1]" has none).
//
// With `tags`, in each line that begins with "#EXT" and holds a ":", every
// attribute that begins with URI=" directly after that first ":" or after a ","
// outside quotes, and whose quote is closed on the line, is a candidate when
// its value begins with a chosen scheme and "://". Its removed part ends at the
// first "/" or at the closing quote, and is replaced under the same host rule.
// A quote left open hides the rest of the line.
//
// With `relative`, a candidate's removed part runs on to the end of its
// address instead (the line's end, a CR before the LF left out, or the
// value's closing quote), and what takes its place is the address's path,
// query and fragment made relative to `base_path`, the directory path of the
// playlist's own address (see RelativeReference; DirectoryPath gives it).
// Its path begins at the first "/", "?" or "#" after "://".
//
// With options other than the defaults, an address whose host is followed by
// nothing, "?" or "#" keeps its empty path as "/": the removed part ends
// there (before a CR that ends the line) and the replacement and "/" take
// its place, so that "http://cdn1?x=1" becomes "/?x=1" and "http://cdn1"
// "/" under --host, "PREFIX/?x=1" and "PREFIX/" under --replace-with PREFIX.
// The defaults keep the line rule exactly: such a line loses all of it.
//
// A line counts as changed when at least one of its removed parts differs from
// the replacement that takes its place: a tag with two URIs counts once, and a
// line that already holds the replacement does not count.

// The rewrite inside `body`, in one pass. Returns the number of changed
// lines; 0, with `body` untouched, when there are none. A replacement longer
// than what it replaces may get ahead of the bytes still to be read; from the
// first that would, the rest is measured, and what was done and the rest go
// into one new buffer of the exact size, which then becomes `body`.
size_t RewriteHostsInPlace(std::string& body, const RewriteOptions& options,
                           std::string_view base_path = "/");

// The same rewrite into `out`, which is first cleared and then sized once to
// the exact result, measured by a first pass. Returns the number of changed lines; 0, with `out`
// empty, when there are none.
size_t RewriteHostsInto(std::string_view body, const RewriteOptions& options, std::string& out,
                        std::string_view base_path = "/");

// One line that the rewrite changes, without its LF: as it stands in the body
// (pointing into it), and as the rewrite leaves it.
struct RewrittenLine {
  std::string_view before;
  std::string after;
  // The bytes of the rewritten line past `after`, when only its first bytes
  // were kept.
  uint64_t after_more = 0;
};

// Every line that the rewrite changes in `body`, in order: as many as
// RewriteHostsInPlace counts.
std::vector<RewrittenLine> RewrittenLines(std::string_view body, const RewriteOptions& options,
                                          std::string_view base_path = "/");
// Only the first `limit` of them, so that what is kept stays small however
// big the body; `count` is set to how many there are in all. Of each
// rewritten line only the first `kept_bytes` are kept, the rest counted in
// after_more, so that a huge line costs no copy.
std::vector<RewrittenLine> RewrittenLines(std::string_view body, const RewriteOptions& options,
                                          size_t limit, size_t& count,
                                          std::string_view base_path = "/",
                                          size_t kept_bytes = SIZE_MAX);

// The rewrite of `address` as though it were a line of its own (without its
// line end), tags aside, keeping what it names: an address whose host is
// followed by nothing, "?" or "#" keeps its empty path as "/" ("http://cdn1"
// gives "/", "http://cdn1?x=1" gives "/?x=1", and the replacement before
// either). True, with `out` set to the new address, when it changes.
bool RewriteAddress(std::string_view address, const RewriteOptions& options, std::string& out);

// Whether RewriteAddress changes `address`, found without the work of what
// would replace it.
bool AddressChanges(std::string_view address, const RewriteOptions& options);

// The addresses that the rewrite with `options` changes in `body`: each
// removed part counts once, at the start of a line or in a tag's URI value,
// where a changed line may hold several. Nothing is built.
struct ChangedAddresses {
  size_t in_lines = 0;
  size_t in_tags = 0;
};
ChangedAddresses CountChangedAddresses(std::string_view body, const RewriteOptions& options);

}  // namespace playlist
