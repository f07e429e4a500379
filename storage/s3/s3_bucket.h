#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http.h"
#include "storage/object_store.h"

namespace storage::s3 {

// Where an S3-compatible bucket is reached, and with which keys.
struct S3Settings {
  std::string bucket;
  // "http://127.0.0.1:17480" or "https://s3.eu-west-1.amazonaws.com".
  std::string endpoint;
  std::string region = "us-east-1";
  // The bucket as the path's first segment, not as the host's first label.
  bool path_style = false;
  std::string access_key;
  std::string secret_key;
  std::string session_token;  // sent as x-amz-security-token when not empty
};

// A bucket of an S3-compatible service, every request signed with AWS
// Signature Version 4 by the transport. Hashes are the lower-case hex MD5 of
// an object's bytes, as an MD5 ETag gives it; for an object whose ETag is of
// another form (a multipart upload's "...-N") a stat reads the object to
// learn it.
class S3Bucket final : public ObjectStore {
 public:
  // `transport` must outlive the bucket. An endpoint that is not an http or
  // https URL fails every exchange, saying so.
  S3Bucket(S3Settings settings, platform::Transport& transport);

  platform::Transport& transport() const override { return *transport_; }
  std::string HashOf(std::string_view bytes) const override;
  // The MD5 of the bytes read, which the object's MD5 ETag must still be.
  std::string ReadMark(std::string_view read) const override { return HashOf(read); }

  // A stat of the destination, and where it holds nothing, a GET of the
  // object and a PUT of its bytes and headers with If-None-Match: *, which a
  // server that honours it refuses (412) over any object written meanwhile.
  [[nodiscard]] platform::Result<CopyOutcome> CopyTo(std::string_view destination_bucket,
                                                     std::string_view key) override;
  // CopyObject, its metadata (and so the headers the object is served with)
  // copied from the source.
  [[nodiscard]] platform::Status CopyOver(std::string_view source_bucket,
                                          std::string_view key) override;
  // A GET of the object's first byte, which gives its size, ETag and headers
  // and, for a refusal, the error body a HEAD would not carry.
  [[nodiscard]] platform::Result<std::optional<ObjectStat>> StatIn(std::string_view bucket,
                                                                   std::string_view key) override;
  // ListObjectsV2, the marker being its continuation token.
  [[nodiscard]] platform::Result<ListingPage> ListPageIn(std::string_view bucket,
                                                         std::string_view prefix,
                                                         std::string_view marker,
                                                         int limit) override;
  // A PUT with the object's own headers (Content-Type, Cache-Control,
  // Content-Encoding, ..., x-amz-meta-*), and with a read mark, only after a
  // stat found the object still holding the bytes read, and with If-Match on
  // its ETag, so that a write in between is never overwritten: then the
  // error reads "\"k\" changed since it was read; nothing stored".
  [[nodiscard]] platform::Status StoreOver(std::string_view key, std::string_view bytes,
                                           std::string_view read_mark,
                                           StoredObject* stored) override;
  // A PUT with If-None-Match: * and, over an object there, its own headers,
  // so that even a server that ignored the condition would change nothing.
  [[nodiscard]] platform::Result<CopyOutcome> StoreNew(std::string_view key,
                                                       std::string_view bytes) override;
  // A signed GET from the endpoint.
  [[nodiscard]] std::optional<platform::Result<std::string>> SignedRead(
      std::string_view key) override;

 private:
  // What a ranged GET tells of an object: its stat, ETag and the headers
  // it is served with, which a store keeps.
  struct Facts {
    ObjectStat stat;
    std::string etag;  // unquoted
    platform::Headers kept;
  };
  struct Call {
    std::string method = "GET";
    std::string_view bucket;
    std::string_view key;
    bool of_bucket = false;  // a request of the bucket itself (a listing), not of `key`
    std::vector<std::pair<std::string, std::string>> query;
    platform::Headers headers;
    std::optional<std::string_view> body;  // PUT's bytes
    bool copies = false;                   // a CopyObject, whose metadata is the source's
  };

  // Whether the object is stored gzip-encoded, which a download decodes.
  static bool StoredEncoded(const std::optional<Facts>& facts);
  static bool GzipEncoded(const platform::Headers& headers);
  // Sends `call`, signed; a reply of any status is a response.
  [[nodiscard]] platform::Result<platform::Response> Send(Call call);
  // The same, a reply outside 2xx being its S3ErrorOf.
  [[nodiscard]] platform::Result<platform::Response> SendJudged(Call call);
  // Without `hashed`, a multipart upload's bytes are not read for their hash,
  // and stat.hash stays empty: for a caller that needs only the rest.
  [[nodiscard]] platform::Result<std::optional<Facts>> FactsOf(std::string_view bucket,
                                                               std::string_view key, bool hashed);
  [[nodiscard]] platform::Result<platform::Response> Get(std::string_view bucket,
                                                         std::string_view key);

  // Keeps what a whole read of `key` told, for the steps of the key's work
  // that follow it.
  void Remember(std::string_view key, const platform::Response& read, bool with_body);

  S3Settings settings_;
  platform::Transport* transport_;
  platform::Result<platform::Url> endpoint_;
  // The last object read whole (a backup's source, a signed read): a key's
  // download then takes its bytes rather than reading them again, and its
  // store, when the bytes it rewrote are those, needs no stat for the ETag and
  // the headers. Only an MD5 ETag is kept, and bytes only up to
  // kRememberedBytes.
  struct LastRead {
    std::string key;
    std::string etag;  // unquoted, lower case
    platform::Headers kept;
    std::optional<std::string> body;
  };
  std::optional<LastRead> last_read_;
};

}  // namespace storage::s3
