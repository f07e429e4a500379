#pragma once

// S3 clients that are not the tool's, for the tests to set up objects and to
// read back what the tool stored: Debian's boto3 and s3cmd, run as programs.
// They never share code with the tool, so a fault in its signing, encoding or
// headers cannot hide behind the same fault here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace testing_support {

// Where an S3 server is and the keys of a user of it.
struct S3Account {
  std::string endpoint;  // "http://127.0.0.1:PORT", for path-style requests
  std::string region;
  std::string access_key;
  std::string secret_key;
};

// An object as a GET gives it back.
struct S3Object {
  std::string body;
  // The reply's headers, names in lower case: "etag" (quoted, as sent),
  // "content-type", "cache-control", "content-encoding", "x-amz-meta-*", ...
  std::map<std::string, std::string> headers;

  // The header's value; empty when the reply had none.
  std::string Header(const std::string& lower_case_name) const;
};

// An object to store as the setup of a test.
struct S3ObjectToPut {
  std::string key;
  std::string body;
  // Content-Type, Cache-Control, Content-Encoding, Content-Disposition,
  // Content-Language and x-amz-meta-NAME, stored as given.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Above 1: stored by a multipart upload of that many parts (the body split
  // evenly), so that its ETag is of the "...-N" kind.
  int parts = 1;
};

// boto3 through testing/boto3_client.py. Each call starts one Python, which
// takes a few tenths of a second: put and get many objects in one call.
class Boto3Client {
 public:
  explicit Boto3Client(S3Account account) : account_(std::move(account)) {}

  platform::Status CreateBucket(std::string_view bucket) const;
  // Lets anyone GET the bucket's objects, as a bucket behind a public
  // download domain is (listing stays refused).
  platform::Status AllowAnonymousReads(std::string_view bucket) const;
  platform::Status Put(std::string_view bucket, const std::vector<S3ObjectToPut>& objects) const;
  // Each key's object; nullopt for a key that holds none (NoSuchKey).
  platform::Result<std::vector<std::optional<S3Object>>> Get(
      std::string_view bucket, const std::vector<std::string>& keys) const;
  platform::Result<std::optional<S3Object>> Get(std::string_view bucket,
                                                const std::string& key) const;
  // Every key under `prefix`, in the server's order.
  platform::Result<std::vector<std::string>> ListKeys(std::string_view bucket,
                                                      std::string_view prefix = "") const;

 private:
  S3Account account_;
};

// s3cmd, a second client of another make: what one wrote, the other reads.
// Its uploads carry x-amz-meta-s3cmd-attrs (the MD5) beside the given headers.
class S3cmdClient {
 public:
  explicit S3cmdClient(S3Account account) : account_(std::move(account)) {}

  platform::Status Put(std::string_view bucket, const S3ObjectToPut& object) const;
  platform::Result<std::string> GetBody(std::string_view bucket, std::string_view key) const;
  // What `s3cmd info` tells of the object, by its own names: "MIME type",
  // "MD5 sum", "File size", "x-amz-meta-NAME", ...
  platform::Result<std::map<std::string, std::string>> Info(std::string_view bucket,
                                                            std::string_view key) const;

 private:
  S3Account account_;
};

}  // namespace testing_support
