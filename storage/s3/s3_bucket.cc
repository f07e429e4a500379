#include "storage/s3/s3_bucket.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "platform/crypto.h"
#include "platform/md5.h"
#include "platform/quoted_key.h"
#include "platform/sha256.h"
#include "storage/s3/s3_error.h"
#include "storage/s3/s3_listing.h"
#include "storage/s3/s3_names.h"
#include "storage/s3/xml_elements.h"

namespace storage::s3 {

namespace {

platform::Result<platform::Url> EndpointUrl(const std::string& endpoint) {
  if (endpoint.empty()) return platform::Fail("no endpoint: set endpoint to the service's URL");
  auto url = platform::ParseUrl(endpoint);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return platform::Fail("endpoint " + platform::QuoteKey(endpoint) +
                          " is not an http or https URL");
  }
  return url;
}

// What S3 serves an object stored without a Content-Type as.
constexpr std::string_view kDefaultContentType = "binary/octet-stream";

// A remembered body is held beside the one being rewritten, by every worker:
// only a small one (most playlists are a few KB).
constexpr size_t kRememberedBytes = size_t{256} << 10;

bool Succeeded(int status) { return status >= 200 && status <= 299; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The headers an object is served with, which a store of new bytes under its
// key, or of its copy, must keep: a playlist served as binary/octet-stream
// breaks players.
platform::Headers KeptHeaders(const platform::Headers& served) {
  static constexpr std::string_view kKept[] = {"Content-Type",     "Cache-Control",
                                               "Content-Encoding", "Content-Disposition",
                                               "Content-Language", "Expires"};
  platform::Headers kept;
  for (std::string_view name : kKept) {
    if (const std::string* value = served.Get(name)) kept.Add(name, *value);
  }
  for (const auto& [name, value] : served.fields()) {
    if (Lower(name).starts_with("x-amz-meta-")) kept.Add(name, value);
  }
  return kept;
}

std::string EtagOf(const platform::Response& response) {
  const std::string* etag = response.headers.Get("ETag");
  return etag == nullptr ? std::string() : std::string(UnquotedEtag(*etag));
}

// The whole size from "Content-Range: bytes 0-0/1234".
std::optional<uint64_t> RangeTotal(const platform::Response& response) {
  const std::string* range = response.headers.Get("Content-Range");
  if (range == nullptr) return std::nullopt;
  const size_t slash = range->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  uint64_t total = 0;
  const char* first = range->data() + slash + 1;
  const char* end = range->data() + range->size();
  if (first == end || std::from_chars(first, end, total).ptr != end) return std::nullopt;
  return total;
}

}  // namespace

bool S3Bucket::StoredEncoded(const std::optional<Facts>& facts) {
  return facts && GzipEncoded(facts->kept);
}

bool S3Bucket::GzipEncoded(const platform::Headers& headers) {
  const std::string* encoding = headers.Get("Content-Encoding");
  return encoding != nullptr && Lower(*encoding).find("gzip") != std::string::npos;
}

S3Bucket::S3Bucket(S3Settings settings, platform::Transport& transport)
    : settings_(std::move(settings)),
      transport_(&transport),
      endpoint_(EndpointUrl(settings_.endpoint)) {}

std::string S3Bucket::HashOf(std::string_view bytes) const {
  return platform::HexEncode(platform::Md5(bytes));
}

platform::Result<platform::Response> S3Bucket::Send(Call call) {
  if (!endpoint_) return std::unexpected(endpoint_.error());
  // Its path would name the bucket: a GET would list it, a PUT create it.
  if (!call.of_bucket && call.key.empty())
    return platform::Fail("the empty key names no S3 object");
  platform::Request request;
  request.method = call.method;
  request.url = *endpoint_;
  platform::Url& url = request.url;
  // A gateway may serve S3 under a path of its own: requests go below it.
  std::string path = url.raw_path;
  std::string decoded = url.path;
  while (path.ends_with('/')) path.pop_back();
  while (decoded.ends_with('/')) decoded.pop_back();
  path += '/';
  decoded += '/';
  if (settings_.path_style) {
    path += KeyPath(call.bucket);
    decoded += call.bucket;
    if (!call.key.empty()) {
      path += '/';
      decoded += '/';
    }
  } else {
    url.host = std::string(call.bucket) + "." + url.host;
  }
  path += KeyPath(call.key);
  decoded += call.key;
  url.raw_path = std::move(path);
  url.path = std::move(decoded);
  url.raw_query = CanonicalQuery(std::move(call.query));
  url.force_query = !url.raw_query.empty();
  url.fragment.clear();
  request.headers = std::move(call.headers);
  // curl signs what it is given and computes no payload hash of its own, and
  // S3 refuses a request without one.
  request.headers.Set("x-amz-content-sha256", platform::Sha256Hex(call.body.value_or("")));
  if (!settings_.session_token.empty()) {
    request.headers.Set("x-amz-security-token", settings_.session_token);
  }
  // Else curl would name the body a form, and the object would be served so.
  if (call.body && !call.copies && !request.headers.Has("Content-Type")) {
    request.headers.Set("Content-Type", std::string(kDefaultContentType));
  }
  if (call.body) {
    request.body =
        std::make_unique<platform::MemoryBody>(std::vector<std::string_view>{*call.body});
    request.content_length = static_cast<int64_t>(call.body->size());
  }
  request.aws_signature =
      platform::AwsSignature{settings_.access_key, settings_.secret_key, settings_.region, "s3"};
  platform::Client client(*transport_, platform::Redirects::kRefuse);
  return client.Do(std::move(request));
}

platform::Result<platform::Response> S3Bucket::SendJudged(Call call) {
  auto response = Send(std::move(call));
  if (response && !Succeeded(response->status)) return std::unexpected(S3ErrorOf(*response));
  return response;
}

platform::Result<platform::Response> S3Bucket::Get(std::string_view bucket, std::string_view key) {
  Call call;
  call.bucket = bucket;
  call.key = key;
  auto response = SendJudged(std::move(call));
  if (!response) return response;
  if (response->body_error) return std::unexpected(*response->body_error);
  // A body ended by a closed connection may be cut without showing it.
  if (response->end_unverified) {
    return platform::Fail("the object's body ended without a length or chunks to vouch for it", 0,
                          platform::ErrorKind::kCutShort);
  }
  return response;
}

platform::Result<std::optional<S3Bucket::Facts>> S3Bucket::FactsOf(std::string_view bucket,
                                                                   std::string_view key,
                                                                   bool hashed) {
  Call call;
  call.bucket = bucket;
  call.key = key;
  call.headers.Set("Range", "bytes=0-0");
  auto response = Send(std::move(call));
  if (!response) return std::unexpected(response.error());
  if (response->status == 404) {
    platform::Error error = S3ErrorOf(*response);
    if (error.code == "NoSuchBucket") return std::unexpected(std::move(error));
    return std::nullopt;
  }
  if (response->status == 416) {
    // An empty object has no first byte; a HEAD tells of it.
    Call head;
    head.method = "HEAD";
    head.bucket = bucket;
    head.key = key;
    response = Send(std::move(head));
    if (!response) return std::unexpected(response.error());
    if (response->status == 404) return std::nullopt;
  }
  if (!Succeeded(response->status)) return std::unexpected(S3ErrorOf(*response));
  Facts facts;
  facts.etag = EtagOf(*response);
  if (response->status == 206) {
    auto total = RangeTotal(*response);
    if (!total) return platform::Fail("unexpected stat answer: 206 without a Content-Range total");
    facts.stat.size = *total;
  } else if (response->headers.Has("Content-Range")) {
    facts.stat.size = RangeTotal(*response).value_or(0);
  } else {
    // The whole object came (a server that ignores Range) or none (a HEAD).
    facts.stat.size = response->content_length >= 0
                          ? static_cast<uint64_t>(response->content_length)
                          : response->body.size();
  }
  if (IsMd5Etag(facts.etag)) {
    facts.stat.hash = Lower(facts.etag);
  } else if (hashed) {
    // A multipart upload's ETag is no hash of the bytes: they are read.
    auto whole = Get(bucket, key);
    if (!whole) return std::unexpected(whole.error());
    if (EtagOf(*whole) != facts.etag) {
      return platform::Fail(platform::QuoteKey(key) + " changed while it was read");
    }
    facts.stat.size = whole->body.size();
    facts.stat.hash = HashOf(whole->body);
  }
  if (const std::string* type = response->headers.Get("Content-Type")) {
    facts.stat.mime_type = *type;
  }
  if (const std::string* modified = response->headers.Get("Last-Modified")) {
    facts.stat.put_time = HttpTime(*modified).value_or(0);
  }
  facts.kept = KeptHeaders(response->headers);
  return facts;
}

void S3Bucket::Remember(std::string_view key, const platform::Response& read, bool with_body) {
  const std::string etag = Lower(EtagOf(read));
  if (!IsMd5Etag(etag)) {
    last_read_.reset();
    return;
  }
  last_read_ = LastRead{std::string(key), etag, KeptHeaders(read.headers), std::nullopt};
  if (with_body && read.body.size() <= kRememberedBytes) last_read_->body = read.body;
}

platform::Result<std::optional<ObjectStat>> S3Bucket::StatIn(std::string_view bucket,
                                                             std::string_view key) {
  auto facts = FactsOf(bucket, key, /*hashed=*/true);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (!*facts) return std::nullopt;
  return std::move((*facts)->stat);
}

platform::Result<CopyOutcome> S3Bucket::CopyTo(std::string_view destination_bucket,
                                               std::string_view key) {
  // A key's work begins here: nothing read for an earlier one is of use.
  last_read_.reset();
  auto there = FactsOf(destination_bucket, key, /*hashed=*/false);
  if (!there) return std::unexpected(std::move(there.error()));
  if (*there) return CopyOutcome::kAlreadyThere;
  auto source = Get(settings_.bucket, key);
  if (!source) return std::unexpected(std::move(source.error()));
  Remember(key, *source, /*with_body=*/true);
  Call put;
  put.method = "PUT";
  put.bucket = destination_bucket;
  put.key = key;
  put.headers = KeptHeaders(source->headers);
  // A backup written since the stat above is refused, not overwritten.
  put.headers.Set("If-None-Match", "*");
  put.headers.Set("Content-MD5", platform::Base64Encode(platform::Md5(source->body)));
  put.body = source->body;
  auto stored = Send(std::move(put));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (stored->status == 412) return CopyOutcome::kAlreadyThere;
  if (!Succeeded(stored->status)) return std::unexpected(S3ErrorOf(*stored));
  return CopyOutcome::kMade;
}

platform::Status S3Bucket::CopyOver(std::string_view source_bucket, std::string_view key) {
  Call put;
  put.method = "PUT";
  put.bucket = settings_.bucket;
  put.key = key;
  put.headers.Set("x-amz-copy-source", "/" + KeyPath(source_bucket) + "/" + KeyPath(key));
  put.headers.Set("x-amz-metadata-directive", "COPY");
  put.copies = true;
  put.body = std::string_view();
  auto copied = SendJudged(std::move(put));
  if (!copied) return std::unexpected(std::move(copied.error()));
  // A copy may fail after its 200 has gone out: the body then is an Error.
  auto elements = ReadXmlElements(copied->body);
  if (copied->body_error || !elements || elements->empty() ||
      elements->back().path != "CopyObjectResult") {
    platform::Error error = S3ErrorOf(*copied);
    if (error.code.empty()) error.text += ", not a CopyObjectResult";
    return std::unexpected(std::move(error));
  }
  return {};
}

platform::Result<ListingPage> S3Bucket::ListPageIn(std::string_view bucket, std::string_view prefix,
                                                   std::string_view marker, int limit) {
  Call list;
  list.bucket = bucket;
  list.of_bucket = true;
  list.query = {{"list-type", "2"}, {"max-keys", std::to_string(limit)}};
  if (!prefix.empty()) list.query.emplace_back("prefix", prefix);
  if (!marker.empty()) list.query.emplace_back("continuation-token", marker);
  auto listed = SendJudged(std::move(list));
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (listed->body_error) return std::unexpected(*listed->body_error);
  return ParseListObjectsV2(listed->body);
}

platform::Status S3Bucket::StoreOver(std::string_view key, std::string_view bytes,
                                     std::string_view read_mark, StoredObject* stored) {
  const std::string changed =
      platform::QuoteKey(key) + " changed since it was read; nothing stored";
  Call put;
  put.method = "PUT";
  put.bucket = settings_.bucket;
  put.key = key;
  std::optional<LastRead> read = std::exchange(last_read_, std::nullopt);
  if (read && read->key == key && !read_mark.empty() && read->etag == read_mark) {
    // The bytes rewritten are those of the version read here, whose headers
    // are known: If-Match alone holds the PUT to that version.
    put.headers = std::move(read->kept);
    put.headers.Set("If-Match", read->etag);
  } else {
    auto facts = FactsOf(settings_.bucket, key, /*hashed=*/!read_mark.empty());
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (!read_mark.empty()) {
      if (!*facts || (*facts)->stat.hash != read_mark) {
        return platform::Fail(StoredEncoded(*facts)
                                  ? platform::QuoteKey(key) +
                                        " is stored gzip-encoded and was read decoded, so its "
                                        "rewrite cannot be stored as the object's bytes; nothing "
                                        "stored"
                                  : changed);
      }
    }
    if (*facts) put.headers = std::move((*facts)->kept);
    // The server refuses the write once the object is no longer the one just
    // stated. radosgw matches only the unquoted form.
    if (!read_mark.empty()) put.headers.Set("If-Match", (*facts)->etag);
  }
  put.headers.Set("Content-MD5", platform::Base64Encode(platform::Md5(bytes)));
  put.body = bytes;
  auto answer = Send(std::move(put));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 412) return platform::Fail(changed, 412);
  if (!Succeeded(answer->status)) return std::unexpected(S3ErrorOf(*answer));
  if (stored != nullptr) {
    stored->key = key;
    stored->hash = Lower(EtagOf(*answer));
  }
  return {};
}

platform::Result<CopyOutcome> S3Bucket::StoreNew(std::string_view key, std::string_view bytes) {
  auto facts = FactsOf(settings_.bucket, key, /*hashed=*/false);
  if (!facts) return std::unexpected(std::move(facts.error()));
  Call put;
  put.method = "PUT";
  put.bucket = settings_.bucket;
  put.key = key;
  if (*facts) put.headers = std::move((*facts)->kept);
  put.headers.Set("If-None-Match", "*");
  put.headers.Set("Content-MD5", platform::Base64Encode(platform::Md5(bytes)));
  put.body = bytes;
  auto answer = Send(std::move(put));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 412) return CopyOutcome::kAlreadyThere;
  if (!Succeeded(answer->status)) return std::unexpected(S3ErrorOf(*answer));
  return CopyOutcome::kMade;
}

std::optional<platform::Result<std::string>> S3Bucket::SignedRead(std::string_view key) {
  // A signed read hands over the stored bytes as they are: gzip's, in which no
  // line begins with an address, would pass for a playlist that needs nothing.
  const auto encoded = [&] {
    return platform::Fail(platform::QuoteKey(key) +
                          " is stored gzip-encoded, and a signed read gives its encoded bytes, "
                          "which cannot be rewritten; nothing stored");
  };
  if (last_read_ && last_read_->key == key && last_read_->body) {
    if (GzipEncoded(last_read_->kept)) return encoded();
    std::string body = std::move(*last_read_->body);
    last_read_->body.reset();
    return body;
  }
  auto read = Get(settings_.bucket, key);
  if (!read) {
    platform::Error error = std::move(read.error());
    if (error.kind == platform::ErrorKind::kRefused ||
        error.kind == platform::ErrorKind::kCutShort) {
      error.text = "Get " + platform::QuoteKey(key) + " from bucket \"" + settings_.bucket +
                   "\": " + error.text;
    }
    return std::unexpected(std::move(error));
  }
  if (GzipEncoded(read->headers)) return encoded();
  Remember(key, *read, /*with_body=*/false);
  return std::move(read->body);
}

}  // namespace storage::s3
