#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "storage/service_connection.h"

namespace storage {

// One object of a listing. The key is the JSON string as it decodes, byte for
// byte: LF, CR and blanks come through as they are, and so does text that is
// not UTF-8 (an unpaired surrogate escape as its three bytes): never mended
// into a key the bucket does not hold.
struct ListedObject {
  std::string key;
  uint64_t size = 0;      // "fsize", in bytes
  std::string hash;       // "hash", the ContentHash of the object's bytes
  uint64_t put_time = 0;  // "putTime", in units of 100 ns since the Unix epoch
  std::string mime_type;  // "mimeType"
  bool operator==(const ListedObject&) const = default;
};

// One page of a bucket's listing, keys in the service's order.
struct ListingPage {
  std::vector<ListedObject> items;
  // Where the next page starts, handed back as it came, byte for byte; empty
  // on the last page.
  std::string marker;
  bool last() const { return marker.empty(); }
};

// The most keys the service gives in one page.
inline constexpr int kListingPageLimit = 1000;

// Reads the body of a listing's 200 answer: a JSON object with an "items"
// array of objects, each with a string "key", and a "marker" that, missing or
// empty, ends the listing. Other members are skipped. Errors read "unexpected
// listing answer: " and what is wrong with it (naming the item, counted from
// 1, when one is at fault).
[[nodiscard]] platform::Result<ListingPage> ParseListingPage(std::string_view answer);

// Asks for one page of the keys of `bucket` that begin with `prefix`, from
// `marker` on (empty: the first page): a signed POST of
// "/list?bucket=<bucket>&limit=<limit>&prefix=<prefix>&marker=<marker>" to the
// connection's listing host, every value percent-encoded and "marker" left
// out when empty, sent as a copy is (form content type, no body). Returns the
// CallService error unchanged, or ParseListingPage's.
[[nodiscard]] platform::Result<ListingPage> ListObjectsPage(ServiceConnection& connection,
                                                            std::string_view bucket,
                                                            std::string_view prefix,
                                                            std::string_view marker,
                                                            int limit = kListingPageLimit);

}  // namespace storage
