/*
 * Turns one page of a bucket listing from XML into items and a marker. The elements arrive as a
 * flat list in closing order, and one pass gathers their fields into a single pending item, which
 * the closing Contents element completes. Paths that match no branch are ignored.
 */
#include "storage/s3/s3_listing.h"

#include <charconv>

#include "storage/s3/s3_names.h"
#include "storage/s3/xml_elements.h"

namespace storage::s3 {

namespace {

std::unexpected<platform::Error> Unexpected(const std::string& what) {
  return platform::Fail("unexpected listing answer: " + what);
}

}  // namespace

platform::Result<ListingPage> ParseListObjectsV2(std::string_view answer) {
  auto elements = ReadXmlElements(answer);
  if (!elements) return Unexpected(elements.error().text);
  // The root closes last, so its name is at the back of the list.
  if (elements->empty() || elements->back().path != "ListBucketResult") {
    return Unexpected("not a ListBucketResult");
  }
  ListingPage page;
  ListedObject item;
  bool truncated = false;
  std::string token;
  for (XmlElement& element : *elements) {
    const std::string& path = element.path;
    if (path == "ListBucketResult/Contents/Key") {
      item.key = std::move(element.text);
    } else if (path == "ListBucketResult/Contents/Size") {
      const char* end = element.text.data() + element.text.size();
      // An empty text also parses up to its end, so it needs its own test; "12x" stops at the x.
      if (std::from_chars(element.text.data(), end, item.size).ptr != end || element.text.empty()) {
        return Unexpected("item " + std::to_string(page.items.size() + 1) + " has Size " +
                          element.text);
      }
    } else if (path == "ListBucketResult/Contents/ETag") {
      item.hash = UnquotedEtag(element.text);
    } else if (path == "ListBucketResult/Contents/LastModified") {
      item.put_time = IsoTime(element.text).value_or(0);
    } else if (path == "ListBucketResult/Contents") {
      if (item.key.empty()) {
        return Unexpected("item " + std::to_string(page.items.size() + 1) + " has no Key");
      }
      page.items.push_back(std::move(item));
      // A fresh item keeps a missing Size or ETag from inheriting the previous object's.
      item = ListedObject{};
    } else if (path == "ListBucketResult/IsTruncated") {
      truncated = element.text == "true";
    } else if (path == "ListBucketResult/NextContinuationToken") {
      token = std::move(element.text);
    }
  }
  if (truncated && token.empty()) return Unexpected("truncated without a NextContinuationToken");
  // A token that comes without IsTruncated being "true" is dropped.
  if (truncated) page.marker = std::move(token);
  return page;
}

}  // namespace storage::s3
