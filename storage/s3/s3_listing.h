#pragma once

#include <string_view>

#include "platform/error.h"
#include "storage/object_listing.h"

namespace storage::s3 {

// Reads a ListObjectsV2 answer: a ListBucketResult whose Contents give each
// key, its Size, ETag (unquoted) and LastModified, and whose
// NextContinuationToken, when IsTruncated is true, is the page's marker.
// Errors read "unexpected listing answer: " and what is wrong with it.
[[nodiscard]] platform::Result<ListingPage> ParseListObjectsV2(std::string_view answer);

}  // namespace storage::s3
