#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace playlist {

// Calls `visit` with each absolute address of the HLS playlist `body`, in
// order: every line that begins with "http://" or "https://" (the scheme in
// any case), without its line end (LF or CR LF), and every URI="..." value of
// a line that begins with "#EXT" whose value begins so, without its quotes.
// A line that begins with a blank is neither. A reader of another kind of
// playlist hands its own addresses to the same counting.
void VisitAbsoluteAddresses(std::string_view body,
                            const std::function<void(std::string_view address)>& visit);

// Whether `text` begins with "http://" or "https://", the scheme in any case:
// an address that VisitAbsoluteAddresses would hand over.
bool IsAbsoluteAddress(std::string_view text);

// Sets `origin` to the origin of `address`, an address that begins with a
// scheme and "://": the scheme and the host in lower case, then ":" and the
// port when the address has one ("HTTP://User@CDN1:8080/a.ts" gives
// "http://cdn1:8080"). The host runs up to the first "/", "?" or "#"; a user
// name before it is left out, and so is an empty port. A byte that is not
// printable ASCII, a quote or a backslash is written %XX, so that an origin
// can be shown on a line and named in JSON as it stands.
void AddressOrigin(std::string_view address, std::string& origin);

}  // namespace playlist
