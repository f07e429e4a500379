#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"

namespace platform {

// Header fields in the order they were set; names compare without regard to
// case, and a name may hold several values.
class Headers {
 public:
  // Replaces every value of `name` by `value`, keeping the first one's place.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Remove(std::string_view name);
  // The first value of `name`, or null.
  const std::string* Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  void Grow();
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A request body, read from its start.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to `buffer.size()` bytes; 0 means the end.
  [[nodiscard]] virtual Result<size_t> Read(std::span<char> buffer) = 0;
  // Goes back to the first byte, so that the request can be sent again (a
  // redirect that keeps the body, or a resend on a fresh connection after the
  // reused one turned out dead); false when the body cannot.
  [[nodiscard]] virtual bool Rewind() { return false; }
};

// A body made of pieces that lie in memory, read one after another without
// being copied. The pieces must outlive the body. It can return to its start,
// which is what lets a redirect or a signer read it twice.
class MemoryBody final : public Body {
 public:
  explicit MemoryBody(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  // Owns its one piece.
  explicit MemoryBody(std::string owned)
      : owned_(std::make_shared<std::string>(std::move(owned))), pieces_{*owned_} {}
  Result<size_t> Read(std::span<char> buffer) override;
  bool Rewind() override {
    piece_ = offset_ = 0;
    return true;
  }
  // The bytes not read yet, joined.
  std::string Unread() const;

 private:
  std::shared_ptr<std::string> owned_;
  std::vector<std::string_view> pieces_;
  size_t piece_ = 0;
  size_t offset_ = 0;
};

// The keys and scope of an AWS Signature Version 4, which the transport
// (curl's own signer) puts on the request as it leaves: it signs the method,
// the path and query exactly as given, "Host", "x-amz-date" and the headers
// set, so "x-amz-content-sha256" must be among them for S3.
struct AwsSignature {
  std::string access_key;
  std::string secret_key;
  std::string region;   // "us-east-1"
  std::string service;  // "s3"
};

struct Request {
  std::string method = "GET";
  Url url;
  // The "Host" header to send; empty means the host of `url`.
  std::string host;
  Headers headers;
  std::unique_ptr<Body> body;  // null: no body
  // The declared body length, sent as "Content-Length" when a body is sent or
  // the method is POST; -1 when unknown.
  int64_t content_length = 0;
  // A "Content-Encoding: gzip" response is decoded while it is read.
  bool decode_gzip = false;
  // A response body longer than this (after decoding) is not read to its end.
  int64_t max_response_body = int64_t{256} << 20;
  // Signed with AWS Signature Version 4 when set.
  std::optional<AwsSignature> aws_signature;
};

struct Response {
  int status = 0;
  std::string status_text;  // code and reason, "404 Not Found"
  Headers headers;
  int64_t content_length = -1;  // declared; -1 when not declared
  std::string body;
  // Set when the body could not be read to its end; `body` then holds what
  // arrived before the failure.
  std::optional<Error> body_error;
  // HTTP/1.x without Content-Length or chunked framing ends the body where the
  // server closes the connection, so a connection lost half-way looks like a
  // whole body. Set for such a body unless gzip's own trailer vouched for it.
  bool end_unverified = false;
};

// The stage that sends one request and returns its response. A stage that
// changes the request before it leaves (signing) wraps another.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `request` once. The error, when no response arrived, is the cause
  // alone; the client puts the method and address in front.
  [[nodiscard]] virtual Result<Response> RoundTrip(Request& request) = 0;
};

// Whether a client follows redirects. A service call never does: a 3xx answer
// to an upload is a refusal, and following it as a GET would report an upload
// that never happened as done.
enum class Redirects { kFollow, kRefuse };

// A client over a transport: checks the address, follows redirects (301, 302,
// 303 and 307, at most ten requests in all) unless told not to, and names the
// method and address in its errors ("Get http://cdn1/a.m3u8: " + cause).
class Client {
 public:
  explicit Client(Transport& transport, Redirects redirects = Redirects::kFollow)
      : transport_(&transport), redirects_(redirects) {}
  [[nodiscard]] Result<Response> Do(Request request);

 private:
  Transport* transport_;
  Redirects redirects_;
};

// The product token our HTTP client names itself with where no caller gives one.
inline constexpr std::string_view kDefaultUserAgent = "unhost-http/1.0";

// "GET" -> "Get": the form a method takes at the head of an error text.
std::string MethodForError(std::string_view method);

}  // namespace platform
