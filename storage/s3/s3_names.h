#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage::s3 {

// An object key as it goes into a request's path, which the signature covers
// byte for byte: every byte percent-encoded but A-Z a-z 0-9 - . _ ~ and "/"
// ("+" as %2B, a blank as %20, UTF-8 byte by byte).
std::string KeyPath(std::string_view key);

// A query as S3 signs it: each name and value percent-encoded (all but
// A-Z a-z 0-9 - . _ ~), the pairs sorted by encoded name, a pair with an
// empty value written "name=".
std::string CanonicalQuery(std::vector<std::pair<std::string, std::string>> parameters);

// An ETag without its quotes ("\"abc\"" -> "abc"; an unquoted one as it is).
std::string_view UnquotedEtag(std::string_view etag);

// Whether an unquoted ETag is an MD5 of the object's bytes (32 hex digits),
// not a multipart upload's ("...-N") or another form.
bool IsMd5Etag(std::string_view etag);

// An ISO 8601 time of a listing ("2027-01-05T01:02:03.456Z") or an HTTP date
// of a header ("Tue, 05 Jan 2027 01:02:03 GMT"), in units of 100 ns since the
// Unix epoch; nullopt when it is neither.
std::optional<uint64_t> IsoTime(std::string_view text);
std::optional<uint64_t> HttpTime(std::string_view text);

}  // namespace storage::s3
