/*
 * Fetches one page of a bucket's listing and turns the JSON answer into objects. ListObjectsPage
 * builds the URL and makes the call, then ParseListingPage decodes the outer object and hands each
 * element of "items" to ReadItem, which appends to the page. An error at any of these steps ends
 * the listing, so a caller gets a whole page or none.
 */
#include "storage/object_listing.h"

#include <array>

#include "platform/json_reader.h"
#include "platform/url.h"
#include "storage/call_service.h"

namespace storage {
namespace {

platform::Status ReadItem(std::string_view element, size_t number, ListingPage& page) {
  auto at_fault = [&](std::string_view what) {
    return platform::Fail("item " + std::to_string(number) + std::string(what));
  };
  ListedObject item;
  // Tells a missing key from an empty one, which the string alone could not. The other four fields
  // have no such flag: when absent, they keep their initial values.
  bool key_seen = false;
  const std::array<platform::json::Field, 5> fields = {{
      {"key", &item.key, &key_seen, /*keep_bytes=*/true},
      {"fsize", &item.size},
      {"hash", &item.hash},
      {"putTime", &item.put_time},
      {"mimeType", &item.mime_type},
  }};
  auto decoded = platform::json::DecodeFirstValue(element, "storage.ListedObject", fields);
  if (!decoded) return at_fault(": " + decoded.error().text);
  if (*decoded == platform::json::Decoded::kNull) return at_fault(" is null, not an object");
  if (!key_seen) return at_fault(" has no \"key\"");
  // Appended only after the checks, so the page holds no half-read item and its size gives the
  // next item's number.
  page.items.push_back(std::move(item));
  return {};
}

}  // namespace

platform::Result<ListingPage> ParseListingPage(std::string_view answer) {
  auto unexpected = [](std::string_view what) {
    return platform::Fail("unexpected listing answer: " + std::string(what));
  };
  ListingPage page;
  const platform::json::ElementReader items = [&page](std::string_view element) {
    // Numbers start at 1: with two items already stored, a third without a key is reported as
    // `item 3 has no "key"`. The page is captured by reference and must outlive the decoding.
    return ReadItem(element, page.items.size() + 1, page);
  };
  // An empty list is a valid page, an absent one is an error. A missing marker is not checked.
  bool items_seen = false;
  const std::array<platform::json::Field, 2> fields = {{
      {"marker", &page.marker, nullptr, /*keep_bytes=*/true},
      {"items", &items, &items_seen},
  }};
  auto decoded = platform::json::DecodeFirstValue(answer, "storage.ListingPage", fields);
  if (!decoded) {
    // The decoder reports an empty answer as "EOF", which is reworded here; its other messages
    // pass through.
    return unexpected(decoded.error().text == "EOF" ? "it is empty" : decoded.error().text);
  }
  if (*decoded == platform::json::Decoded::kNull) return unexpected("it is null, not an object");
  if (!items_seen) return unexpected("it has no \"items\"");
  return page;
}

platform::Result<ListingPage> ListObjectsPage(ServiceConnection& connection,
                                              std::string_view bucket, std::string_view prefix,
                                              std::string_view marker, int limit) {
  // Bucket, prefix and marker are percent-encoded, so a "&" or "=" in them cannot start another
  // parameter.
  std::string url = connection.listing_host() + "/list?bucket=" + platform::PercentEncode(bucket) +
                    "&limit=" + std::to_string(limit) +
                    "&prefix=" + platform::PercentEncode(prefix);
  // An empty marker is left out of the query, which is how a listing starts without a position to
  // continue from.
  if (!marker.empty()) url += "&marker=" + platform::PercentEncode(marker);
  std::string answer;
  CallOptions options;
  // CallService writes the body through this pointer, so `answer` has to live until it has been
  // parsed.
  options.answer = &answer;
  auto called = CallService(connection.client(), "POST", url, "application/x-www-form-urlencoded",
                            nullptr, 0, options);
  if (!called) return std::unexpected(std::move(called.error()));
  return ParseListingPage(answer);
}

}  // namespace storage
