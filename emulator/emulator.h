#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/object_store.h"
#include "platform/error.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

// A local stand-in for the storage service and a bucket's public download
// domain, so that the tool can be watched at work (and tested) on one machine.
namespace emulator {

// The endpoints, as fault rules and the counts name them. The first three are
// listeners of their own; the listing is served on the management listener
// (POST /list) but numbers, counts and faults its requests apart, as a
// service with a listing host of its own would.
enum class EndpointKind { kDownload, kManagement, kUpload, kListing };
inline constexpr EndpointKind kEndpointKinds[] = {EndpointKind::kDownload,
                                                  EndpointKind::kManagement, EndpointKind::kUpload,
                                                  EndpointKind::kListing};
// "download", "management", "upload", "listing".
std::string_view EndpointName(EndpointKind kind);
std::optional<EndpointKind> EndpointNamed(std::string_view name);

// Requests are numbered per endpoint from 1, in the order they arrive, as
// EndpointStats::requests counts them (the /_stats query is not one). A rule
// with `every` k takes the requests whose number is a multiple of k; when
// rules meet on one request, the first fail rule given wins, then the first
// drop rule, then the first unmade rule.

// The request is answered `status` with {"error":"injected fault"} and has no
// effect: nothing is stored or copied.
struct FailRule {
  EndpointKind endpoint = EndpointKind::kDownload;
  uint64_t every = 1;  // at least 1
  int status = 503;    // 200 to 999
};

// The request takes effect as usual (a copy is made, an upload stored), but its
// answer goes out as a status line and headers announcing the whole body's
// Content-Length, then the first half of the body; then the connection is
// closed: the answer is lost after the work was done, as when a connection
// breaks on its way back. An answer without a body goes out whole.
struct DropRule {
  EndpointKind endpoint = EndpointKind::kDownload;
  uint64_t every = 1;  // at least 1
};

// The request is answered as if it had taken effect (200 and the answer of a
// success: {} for a copy, the hash and key for an upload), but nothing is
// copied or stored for it, as a service that acknowledges a write it then
// loses. A request that writes nothing (a download, a stat, a listing) is
// answered as usual.
struct UnmadeRule {
  EndpointKind endpoint = EndpointKind::kManagement;
  uint64_t every = 1;  // at least 1
};

struct Options {
  std::string root;  // folder of the buckets; made when missing
  std::string access_key;
  std::string secret_key;
  std::string bucket;  // the bucket the download domain serves
  // The other buckets that exist (a backup bucket, say). Every request that
  // names a bucket outside these and `bucket` is refused as the service
  // refuses it: 631 {"error":"no such bucket"}.
  std::vector<std::string> other_buckets;
  // Keys of `bucket` whose download answers the bytes they held before they
  // were last overwritten (by an upload, a copy, Put or POST /_put), as a
  // CDN's stale cached copy would; the current bytes until then. The bytes
  // before are kept in memory only: after a restart a stale key answers its
  // current bytes until it is overwritten again.
  std::vector<std::string> stale_keys;
  // Stale keys whose download answers these bytes, by key, as a CDN's cached
  // copy from before the emulator started would, until they are next
  // overwritten (then as any stale key).
  std::map<std::string, std::string, std::less<>> stale_copies;
  // The download domain of a private bucket: only addresses signed with the
  // account's keys and a deadline still to come are served, others get 401.
  bool private_download = false;
  std::string listen = "127.0.0.1";
  int download_port = 0;  // 0: an ephemeral port
  int management_port = 0;
  int upload_port = 0;
  // How long an idle kept-alive connection stays open. Stopping waits for
  // idle connections to time out, so tests keep it short.
  int keep_alive_seconds = 5;
  // Each answer of each endpoint is held back this long before its status
  // line goes out, as a distant region's would be.
  int latency_ms = 0;
  std::vector<FailRule> fail;
  std::vector<DropRule> drop;
  std::vector<UnmadeRule> unmade;
  // Threads of each listener at most: the connections it serves at once (one
  // thread holds one kept-alive connection); more connections wait their
  // turn. Threads are started as connections need them.
  int threads_per_endpoint = 4096;
};

struct EndpointStats {
  uint64_t requests = 0;          // requests answered
  uint64_t connections = 0;       // TCP connections accepted
  uint64_t open_connections = 0;  // accepted and not yet closed
  uint64_t peak_connections = 0;  // most open at the same time
};

struct Stats {
  EndpointStats download;
  EndpointStats management;  // listing requests not included
  EndpointStats upload;
  EndpointStats listing;  // requests only: its connections are the management ones
  // {"download":{"requests":N,"connections":N,"open_connections":N,
  // "peak_connections":N},"management":{...},"upload":{...},
  // "listing":{"requests":N}}
  std::string Json() const;
};

// Three HTTP listeners over one ObjectStore:
// - the download domain: GET /<key> answers the bytes of the bucket's object
//   (the percent-encoded path decoded; a query is ignored, as a CDN does), 404
//   when absent; with private_download, only a signed address (see
//   VerifySignedDownload) is served, else 401 with a JSON "error";
// - the management endpoint, every call signed with "QBox":
//   POST /copy/<EncodedEntry>/<EncodedEntry>[/force/true] copies (without
//   force/true only onto a key that does not exist);
//   POST /stat/<EncodedEntry> answers {"fsize":N,"hash":"...","mimeType":
//   "...","putTime":N} (putTime in 100 ns units since 1970);
//   POST /list?bucket=B&limit=N&prefix=P&marker=M answers {"marker":"...",
//   "items":[{"key":"...","fsize":N,"hash":"...","putTime":N,"mimeType":
//   "..."},...]}: the keys that begin with P, in byte order, at most N (1 to
//   1000; 1000 when missing, 0 or larger), after the key the opaque marker
//   stands for; "marker" is left out on the last page. Query values are
//   percent-decoded, "+" as a blank; keys are JSON strings, so bytes that are
//   not UTF-8 come out as U+FFFD;
//   GET /_stats, unsigned, for benchmarks;
//   and POST /_put/<EncodedEntry>, unsigned, whose body becomes the object,
//   as a third party's update (a packager's) would, for tests: answered
//   {"hash":"...","key":"..."}, 400 for a malformed entry, 631 for an
//   unknown bucket. Neither is counted or faulted;
// - the upload endpoint: POST / with a multipart form of token, key, file,
//   answered {"hash":"<content hash>","key":"<key>"}; a token whose policy
//   has "insertOnly" writes a new key only.
// Management and upload replies are JSON with an "X-Reqid" header:
// 200 on success, 400 for a malformed request or form, 401 {"error":"bad
// token"} for a signature or token that does not grant the request, 612 for a
// missing object (copy source, stat), 614 {"error":"file exists"} for an
// existing copy destination or insertOnly upload key, and
// 631 {"error":"no such bucket"} for a bucket the emulator was not started
// with. Options' latency and fault rules apply to every endpoint.
class Emulator {
 public:
  // Fails for options it cannot serve (a rule taking every 0th request, a
  // status outside 200 to 999, a negative latency, no threads) and for a
  // port it cannot listen on.
  [[nodiscard]] static platform::Result<std::unique_ptr<Emulator>> Start(Options options);
  // Stops every listener and waits for its threads.
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  int download_port() const;
  int management_port() const;
  int upload_port() const;
  // The values that point the tool at this emulator: "127.0.0.1:PORT" (no
  // scheme, as a download domain is configured) and "http://127.0.0.1:PORT".
  // The listing host is the management one.
  std::string DownloadDomain() const;
  std::string ManagementHost() const;
  std::string ListingHost() const;
  std::string UploadHost() const;
  const Options& options() const { return options_; }
  Stats stats() const;

  // Direct access to the stored objects, for tests and seeding. Put fails for
  // a bucket the emulator was not started with, and counts as an overwrite
  // for stale_keys. Get answers nullopt for an absent object and for one that
  // cannot be read.
  [[nodiscard]] platform::Status Put(std::string_view bucket, std::string_view key,
                                     std::string_view bytes) const;
  std::optional<std::string> Get(std::string_view bucket, std::string_view key) const;
  // Whether the emulator was started with this bucket.
  bool HasBucket(std::string_view bucket) const;

 private:
  struct Endpoint;
  struct Shared;
  struct Plan;
  struct RequestIds;
  explicit Emulator(Options options);
  Endpoint& endpoint(EndpointKind kind) const { return *endpoints_[static_cast<size_t>(kind)]; }
  // The steps of Start: the buckets and their keys, each listener's routes,
  // the mark (id, fault) each request gets before it is routed, the routes
  // installed, and the listening.
  [[nodiscard]] platform::Status OpenBuckets();
  std::vector<Plan> Plans() const;
  void MarkRequests(Endpoint& listener, const RequestIds& ids, bool hide_content_type) const;
  // Numbers the request among `endpoint`'s and marks it with the fault the
  // rules give that number, if any.
  void MarkFault(Endpoint& endpoint, httplib::Request& request) const;
  void Route(Endpoint& listener, const Plan& plan) const;
  [[nodiscard]] platform::Status Listen(Endpoint& endpoint, int port);
  // Every write of an object: the store, the key index and the stale copies.
  // With `replace` false nothing is written over an existing key (false).
  [[nodiscard]] platform::Result<bool> Write(std::string_view bucket, std::string_view key,
                                             std::string_view bytes, bool replace) const;
  void HandleDownload(const httplib::Request& request, httplib::Response& response) const;
  void HandleManagement(const httplib::Request& request, httplib::Response& response) const;
  void HandleCopy(std::span<const std::string_view> segments, bool unmade,
                  httplib::Response& response) const;
  void HandleStat(std::span<const std::string_view> segments, httplib::Response& response) const;
  void HandleList(std::string_view raw_query, httplib::Response& response) const;
  void HandleUpload(const httplib::Request& request, httplib::Response& response) const;
  void HandlePut(const httplib::Request& request, httplib::Response& response) const;

  Options options_;
  ObjectStore store_;
  std::unique_ptr<Shared> shared_;                    // what the handlers' threads share and change
  std::vector<std::unique_ptr<Endpoint>> endpoints_;  // by EndpointKind
};

// "host:port", with brackets around an IPv6 address.
std::string HostPort(std::string_view address, int port);

}  // namespace emulator
