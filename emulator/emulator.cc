#include "emulator/emulator.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "emulator/auth.h"
#include "emulator/base64.h"
#include "emulator/content_hash.h"
#include "emulator/key_index.h"
#include "emulator/multipart.h"
#include "emulator/request_target.h"
#include "platform/crypto.h"
#include "platform/json_writer.h"

// cpp-httplib 0.11 waits for a kept-alive connection's next request by
// polling it every 10 ms and sleeping 1 ms between polls until the keep-alive
// time-out: with hundreds of jobs, hundreds of connections wait at once, and
// those wake-ups cost the emulator more CPU than the requests themselves, and
// each request up to a millisecond. The library calls this function of its
// own through the dynamic linker, so this definition, of the same name,
// takes its place: one wait, until a byte (or the end) arrives or the
// time-out passes, with the same outcome. A library whose function differs
// in name or arguments simply keeps its own.
namespace httplib::detail {
bool keep_alive(socket_t sock, time_t keep_alive_timeout_sec) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec);
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{sock, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}
}  // namespace httplib::detail

namespace emulator {

namespace {

using platform::Fail;
using platform::Result;
using platform::Status;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Where the upload endpoint keeps a request's Content-Type away from
// cpp-httplib: a name that cannot arrive on the wire, since a header name
// there ends at its first colon.
constexpr char kStashedContentType[] = ":content-type";

// The pre-routing hook sees the request as const, yet it is the one place
// that runs before cpp-httplib reads the body. The request object itself is
// not const where cpp-httplib keeps it, so changing it there is well defined.
httplib::Request& Mutable(const httplib::Request& request) {
  return const_cast<httplib::Request&>(request);
}

void ReplyJson(httplib::Response& response, int status, std::string body) {
  response.status = status;
  response.set_content(std::move(body), "application/json");
}

void ReplyError(httplib::Response& response, int status, std::string_view message) {
  ReplyJson(response, status, "{\"error\":" + platform::json::Quoted(message) + "}");
}

// The service's answer to a stored object: its content hash and its key.
void ReplyStored(httplib::Response& response, std::string_view key, std::string_view bytes) {
  ReplyJson(response, 200,
            "{\"hash\":" + platform::json::Quoted(HashOfContent(bytes)) +
                ",\"key\":" + platform::json::Quoted(key) + "}");
}

std::string ReasonText(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 413:
      return "request entity too large";
    case 414:
      return "request uri too long";
    default:
      return "request failed";
  }
}

std::string Hex(std::span<const unsigned char> bytes) {
  return platform::HexEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The emulator keeps no type with an object: it is told by the key, as the
// download domain has always answered it.
std::string_view MimeTypeOf(std::string_view key) {
  return key.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "application/octet-stream";
}

void ReplyNoSuchBucket(httplib::Response& response) { ReplyError(response, 631, "no such bucket"); }

struct Entry {
  std::string bucket;
  std::string key;
};

// An encoded entry of a management path: URL-safe Base64 of "bucket:key".
std::optional<Entry> DecodeEntry(std::string_view encoded) {
  const std::optional<std::string> decoded = DecodeBase64Url(encoded);
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Entry{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// The listing's marker names the last key of its page; it is opaque to the
// client, and the prefix keeps a marker of another encoding from being read.
constexpr std::string_view kMarkerPrefix = "after:";

std::string EncodeMarker(std::string_view last_key) {
  return EncodeBase64Url(std::string(kMarkerPrefix) + std::string(last_key));
}

std::optional<std::string> DecodeMarker(std::string_view marker) {
  std::optional<std::string> decoded = DecodeBase64Url(marker);
  if (!decoded || !decoded->starts_with(kMarkerPrefix)) return std::nullopt;
  return decoded->substr(kMarkerPrefix.size());
}

constexpr size_t kListLimit = 1000;

// The management listener's routes for benchmarks and tests, outside the
// service's: unsigned, uncounted and never faulted.
constexpr std::string_view kPutPrefix = "/_put/";
bool IsAdministration(const httplib::Request& request) {
  return (request.method == "GET" && request.path == "/_stats") ||
         (request.method == "POST" && request.path.starts_with(kPutPrefix));
}

// A listing request is the management listener's, numbered and faulted as an
// endpoint of its own.
bool IsListing(const httplib::Request& request) {
  const auto target = ParseTarget(request.target);
  return target && target->path == "/list";
}

// The fields of an upload form that the emulator reads; nullptr for one the
// form lacks. User variables ("x:...") and other fields are passed over.
struct UploadFields {
  const FormPart* token = nullptr;
  const FormPart* key = nullptr;
  const FormPart* file = nullptr;
  const FormPart* crc32 = nullptr;

  static Result<UploadFields> Of(const std::vector<FormPart>& parts) {
    UploadFields fields;
    for (const FormPart& part : parts) {
      const FormPart** slot = part.name == "token"   ? &fields.token
                              : part.name == "key"   ? &fields.key
                              : part.name == "file"  ? &fields.file
                              : part.name == "crc32" ? &fields.crc32
                                                     : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) return Fail("field " + part.name + " given twice");
      *slot = &part;
    }
    return fields;
  }
};

// The form's crc32 field, a decimal number, against the CRC-32 of the file.
Status CheckCrc32(std::string_view text, std::string_view content) {
  uint32_t expected = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  if (error != std::errc() || end != text.data() + text.size()) {
    return Fail("crc32 is not a decimal number");
  }
  uLong actual = ::crc32(0L, Z_NULL, 0);
  for (std::string_view rest = content; !rest.empty();) {
    const auto piece = static_cast<uInt>(std::min<size_t>(rest.size(), 1u << 30));
    actual = ::crc32(actual, reinterpret_cast<const Bytef*>(rest.data()), piece);
    rest.remove_prefix(piece);
  }
  if (actual != expected) return Fail("crc32 does not match");
  return {};
}

}  // namespace

// What the handlers of every listener share and change.
struct Emulator::Shared {
  KeyIndex index;
  std::set<std::string, std::less<>> stale_keys;
  // The bytes each stale key held before its last overwrite.
  std::mutex stale_mutex;
  std::map<std::string, std::string, std::less<>> previous;
};

struct Emulator::Endpoint {
  explicit Endpoint(EndpointKind kind) : kind(kind) {}
  const EndpointKind kind;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  socket_t listening_socket = INVALID_SOCKET;
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> open_connections{0};
  std::atomic<uint64_t> peak_connections{0};
};

namespace {

// cpp-httplib hands each accepted socket to its task queue as one task that
// serves the connection and closes the socket, so a connection is open from
// the task's arrival to its end, whatever its requests do. A task holds its
// thread for the connection's whole life, so the pool starts a thread for a
// task that finds none idle, up to `max_threads`, and keeps it for the next:
// a run with many jobs gets a thread per connection without an idle run
// paying for thousands. (A template only because the endpoint's type is
// private to Emulator.)
template <typename Endpoint>
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(size_t max_threads, Endpoint& endpoint)
      : max_threads_(max_threads), endpoint_(endpoint) {}
  ~CountingQueue() override { shutdown(); }
  void enqueue(std::function<void()> task) override {
    endpoint_.connections.fetch_add(1);
    const uint64_t open = endpoint_.open_connections.fetch_add(1) + 1;
    uint64_t peak = endpoint_.peak_connections.load();
    while (open > peak && !endpoint_.peak_connections.compare_exchange_weak(peak, open)) {
    }
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { Work(); });
    } else {
      ready_.notify_one();
    }
  }
  void shutdown() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, with nothing left to serve
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      endpoint_.open_connections.fetch_sub(1);
      lock.lock();
    }
  }

  const size_t max_threads_;
  Endpoint& endpoint_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Marks the pre-routing hook leaves on a request for the handlers after it,
// under names that cannot arrive on the wire, as kStashedContentType.
constexpr char kInjectedStatus[] = ":injected-status";
constexpr char kCut[] = ":cut";
constexpr char kUnmade[] = ":unmade";

// Sends the status line and headers as they are, announcing the whole body,
// then the first half of it; the provider's false makes cpp-httplib close the
// connection there.
void CutBody(httplib::Response& response) {
  if (response.body.empty()) return;
  auto body = std::make_shared<const std::string>(std::move(response.body));
  response.body.clear();
  const std::string type = response.get_header_value("Content-Type");
  response.set_header("Content-Length", std::to_string(body->size()));
  response.set_content_provider(body->size(), type.c_str(),
                                [body](size_t, size_t, httplib::DataSink& sink) {
                                  sink.write(body->data(), body->size() / 2);
                                  return false;
                                });
}

Status CheckOptions(const Options& options) {
  if (options.root.empty()) return Fail("emulator: no root folder");
  if (options.latency_ms < 0) return Fail("emulator: negative latency");
  if (options.threads_per_endpoint < 1) return Fail("emulator: no threads");
  for (const FailRule& rule : options.fail) {
    if (rule.every == 0) return Fail("emulator: a fail rule takes every 0th request");
    if (rule.status < 200 || rule.status > 999) {
      return Fail("emulator: injected status " + std::to_string(rule.status) +
                  " is not from 200 to 999");
    }
  }
  for (const DropRule& rule : options.drop) {
    if (rule.every == 0) return Fail("emulator: a drop rule takes every 0th request");
  }
  for (const UnmadeRule& rule : options.unmade) {
    if (rule.every == 0) return Fail("emulator: an unmade rule takes every 0th request");
  }
  std::set<std::string_view> buckets = {options.bucket};
  for (const std::string& bucket : options.other_buckets) {
    if (!buckets.insert(bucket).second) {
      return Fail("emulator: bucket " + platform::json::Quoted(bucket) + " given twice");
    }
  }
  return {};
}

}  // namespace

std::string_view EndpointName(EndpointKind kind) {
  switch (kind) {
    case EndpointKind::kDownload:
      return "download";
    case EndpointKind::kManagement:
      return "management";
    case EndpointKind::kUpload:
      return "upload";
    case EndpointKind::kListing:
      return "listing";
  }
  return "";
}

std::optional<EndpointKind> EndpointNamed(std::string_view name) {
  for (EndpointKind kind : kEndpointKinds) {
    if (EndpointName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string HostPort(std::string_view address, int port) {
  const std::string host = address.find(':') == std::string_view::npos
                               ? std::string(address)
                               : "[" + std::string(address) + "]";
  return host + ":" + std::to_string(port);
}

std::string Stats::Json() const {
  auto one = [](EndpointKind kind, const EndpointStats& stats) {
    return "\"" + std::string(EndpointName(kind)) +
           "\":{\"requests\":" + std::to_string(stats.requests) +
           ",\"connections\":" + std::to_string(stats.connections) +
           ",\"open_connections\":" + std::to_string(stats.open_connections) +
           ",\"peak_connections\":" + std::to_string(stats.peak_connections) + "}";
  };
  return "{" + one(EndpointKind::kDownload, download) + "," +
         one(EndpointKind::kManagement, management) + "," + one(EndpointKind::kUpload, upload) +
         ",\"listing\":{\"requests\":" + std::to_string(listing.requests) + "}}";
}

Emulator::Emulator(Options options)
    : options_(std::move(options)), store_(options_.root), shared_(std::make_unique<Shared>()) {
  // The listing's endpoint only counts: it never listens.
  for (EndpointKind kind : kEndpointKinds) endpoints_.push_back(std::make_unique<Endpoint>(kind));
  shared_->stale_keys.insert(options_.stale_keys.begin(), options_.stale_keys.end());
  for (const auto& [key, bytes] : options_.stale_copies) shared_->stale_keys.insert(key);
  // Held once: the stale copies are the domain's from now on.
  shared_->previous = std::move(options_.stale_copies);
}

Emulator::~Emulator() {
  for (const auto& endpoint : endpoints_) {
    if (endpoint->thread.joinable()) {
      endpoint->server.stop();
      endpoint->thread.join();
    }
  }
}

int Emulator::download_port() const { return endpoint(EndpointKind::kDownload).port; }
int Emulator::management_port() const { return endpoint(EndpointKind::kManagement).port; }
int Emulator::upload_port() const { return endpoint(EndpointKind::kUpload).port; }
std::string Emulator::DownloadDomain() const { return HostPort(options_.listen, download_port()); }
std::string Emulator::ManagementHost() const {
  return "http://" + HostPort(options_.listen, management_port());
}
std::string Emulator::ListingHost() const { return ManagementHost(); }
std::string Emulator::UploadHost() const {
  return "http://" + HostPort(options_.listen, upload_port());
}

Stats Emulator::stats() const {
  auto one = [this](EndpointKind kind) {
    const Endpoint& e = endpoint(kind);
    return EndpointStats{e.requests.load(), e.connections.load(), e.open_connections.load(),
                         e.peak_connections.load()};
  };
  return Stats{one(EndpointKind::kDownload), one(EndpointKind::kManagement),
               one(EndpointKind::kUpload), one(EndpointKind::kListing)};
}

bool Emulator::HasBucket(std::string_view bucket) const {
  return bucket == options_.bucket ||
         std::ranges::find(options_.other_buckets, bucket) != options_.other_buckets.end();
}

Status Emulator::Put(std::string_view bucket, std::string_view key, std::string_view bytes) const {
  if (!HasBucket(bucket)) return Fail("no such bucket: " + std::string(bucket));
  auto written = Write(bucket, key, bytes, /*replace=*/true);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<bool> Emulator::Write(std::string_view bucket, std::string_view key, std::string_view bytes,
                             bool replace) const {
  auto write = [&]() -> Result<bool> {
    if (!replace) return store_.PutIfAbsent(bucket, key, bytes);
    if (auto put = store_.Put(bucket, key, bytes); !put) return std::unexpected(put.error());
    return true;
  };
  const bool stale = bucket == options_.bucket && shared_->stale_keys.contains(key);
  if (!stale) {
    auto written = write();
    if (written && *written) shared_->index.Add(bucket, key);
    return written;
  }
  // The bytes before and the write are one step, so that the stale copy is
  // what the write replaced.
  const std::lock_guard lock(shared_->stale_mutex);
  auto before = store_.Get(bucket, key);
  if (!before) return std::unexpected(before.error());
  auto written = write();
  if (written && *written) {
    shared_->index.Add(bucket, key);
    if (*before) shared_->previous.insert_or_assign(std::string(key), std::move(**before));
  }
  return written;
}

std::optional<std::string> Emulator::Get(std::string_view bucket, std::string_view key) const {
  auto object = store_.Get(bucket, key);
  if (!object) return std::nullopt;
  return *object;
}

Status Emulator::Listen(Endpoint& endpoint, int port) {
  httplib::Server& server = endpoint.server;
  const auto threads = static_cast<size_t>(options_.threads_per_endpoint);
  server.new_task_queue = [&endpoint, threads] {
    return new CountingQueue<Endpoint>(threads, endpoint);
  };
  // One connection may carry a whole batch run: no cap on its requests.
  server.set_keep_alive_max_count(size_t{1} << 30);
  server.set_keep_alive_timeout(options_.keep_alive_seconds);
  server.set_tcp_nodelay(true);
  // cpp-httplib's default also sets SO_REUSEPORT, with which a second
  // emulator on a taken port would bind and silently share its traffic.
  server.set_socket_options([&endpoint](socket_t socket) {
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    endpoint.listening_socket = socket;
  });
  server.set_payload_max_length(size_t{1} << 30);
  // Replies that cpp-httplib makes itself (no route, a request it could not
  // read) get the same JSON form as ours.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        ReplyError(response, response.status, ReasonText(response.status));
        return httplib::Server::HandlerResponse::Handled;
      }));

  const int bound = port == 0 ? server.bind_to_any_port(options_.listen)
                              : (server.bind_to_port(options_.listen, port) ? port : -1);
  if (bound <= 0) return Fail("cannot listen on " + HostPort(options_.listen, port));
  endpoint.port = bound;
  // cpp-httplib listens with a backlog of 5: hundreds of clients connecting
  // at once would see their handshakes dropped and retried a second later.
  // Listening again on the bound socket only raises the backlog.
  if (::listen(endpoint.listening_socket, SOMAXCONN) != 0) {
    return Fail("cannot listen on " + HostPort(options_.listen, bound));
  }
  endpoint.thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that has begun to accept.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    return Fail("listener on " + HostPort(options_.listen, bound) + " did not start");
  }
  return {};
}

Status Emulator::OpenBuckets() {
  std::vector<std::string> buckets = {options_.bucket};
  buckets.insert(buckets.end(), options_.other_buckets.begin(), options_.other_buckets.end());
  // What an earlier run left in the root is there to be listed.
  for (const std::string& bucket : buckets) {
    if (auto created = store_.CreateBucket(bucket); !created) {
      return std::unexpected(created.error());
    }
    auto keys = store_.Keys(bucket);
    if (!keys) return std::unexpected(keys.error());
    for (const std::string& key : *keys) shared_->index.Add(bucket, key);
  }
  return {};
}

// One listener: where it listens and what it routes.
struct Emulator::Plan {
  struct Route {
    const char* method;  // "GET" or "POST"
    Handler handler;
  };
  EndpointKind kind;
  int port;
  // cpp-httplib reads a multipart body into its own lenient parts and drops
  // the bytes; without a Content-Type it keeps the body whole for the strict
  // parser.
  bool hide_content_type;
  std::vector<Route> routes;
};

std::vector<Emulator::Plan> Emulator::Plans() const {
  auto to = [this](void (Emulator::*handle)(const httplib::Request&, httplib::Response&) const) {
    return [this, handle](const httplib::Request& request, httplib::Response& response) {
      (this->*handle)(request, response);
    };
  };
  Handler counts = [this](const httplib::Request& request, httplib::Response& response) {
    if (request.path != "/_stats") return ReplyError(response, 404, "no such api");
    ReplyJson(response, 200, stats().Json());
  };
  Handler management = [this](const httplib::Request& request, httplib::Response& response) {
    if (request.path.starts_with(kPutPrefix)) return HandlePut(request, response);
    HandleManagement(request, response);
  };
  std::vector<Plan> plans;
  plans.push_back({EndpointKind::kDownload,
                   options_.download_port,
                   false,
                   {{"GET", to(&Emulator::HandleDownload)}}});
  plans.push_back({EndpointKind::kManagement,
                   options_.management_port,
                   false,
                   {{"GET", std::move(counts)}, {"POST", std::move(management)}}});
  plans.push_back(
      {EndpointKind::kUpload, options_.upload_port, true, {{"POST", to(&Emulator::HandleUpload)}}});
  return plans;
}

// Every reply, a refusal included, carries an id: a prefix drawn at start and
// the number of the request among all the emulator's requests.
struct Emulator::RequestIds {
  std::string prefix;
  std::shared_ptr<std::atomic<uint64_t>> count = std::make_shared<std::atomic<uint64_t>>(0);
  std::string Next() const { return prefix + "-" + std::to_string(count->fetch_add(1) + 1); }
};

namespace {

// Moves each Content-Type value under kStashedContentType.
void StashContentType(httplib::Headers& headers) {
  const auto [first, last] = headers.equal_range("Content-Type");
  std::vector<std::string> values;
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  headers.erase(first, last);
  for (std::string& value : values) headers.emplace(kStashedContentType, std::move(value));
}

}  // namespace

void Emulator::MarkFault(Endpoint& endpoint, httplib::Request& request) const {
  const uint64_t number = endpoint.requests.fetch_add(1) + 1;
  auto takes = [&](const auto& rule) {
    return rule.endpoint == endpoint.kind && number % rule.every == 0;
  };
  const auto& fail = options_.fail;
  if (auto rule = std::ranges::find_if(fail, takes); rule != fail.end()) {
    request.headers.emplace(kInjectedStatus, std::to_string(rule->status));
  } else if (std::ranges::any_of(options_.drop, takes)) {
    request.headers.emplace(kCut, "");
  } else if (std::ranges::any_of(options_.unmade, takes)) {
    request.headers.emplace(kUnmade, "");
  }
}

void Emulator::MarkRequests(Endpoint& listener, const RequestIds& ids,
                            bool hide_content_type) const {
  // Every request gets its number, its id and its fault before it is routed.
  listener.server.set_pre_routing_handler(
      [this, &listener, ids, hide_content_type](const httplib::Request& request,
                                                httplib::Response& response) {
        response.set_header("X-Reqid", ids.Next());
        httplib::Request& marked = Mutable(request);
        // A request with neither framing header has no body (RFC 7230), but
        // cpp-httplib refuses such a POST; saying so keeps "curl -X POST" working.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
          marked.headers.emplace("Content-Length", "0");
        }
        if (hide_content_type) StashContentType(marked.headers);
        // A benchmark's look at the counts is not one of the requests it counts,
        // nor is a test's update of an object on a third party's behalf.
        const bool management = listener.kind == EndpointKind::kManagement;
        if (management && IsAdministration(request))
          return httplib::Server::HandlerResponse::Unhandled;
        MarkFault(management && IsListing(request) ? endpoint(EndpointKind::kListing) : listener,
                  marked);
        return httplib::Server::HandlerResponse::Unhandled;
      });
}

void Emulator::Route(Endpoint& listener, const Plan& plan) const {
  httplib::Server& server = listener.server;
  // Runs for every answer, cpp-httplib's own included, just before its
  // status line goes out.
  server.set_post_routing_handler(
      [latency = std::chrono::milliseconds(options_.latency_ms)](const httplib::Request& request,
                                                                 httplib::Response& response) {
        if (latency.count() > 0) std::this_thread::sleep_for(latency);
        if (request.has_header(kCut)) CutBody(response);
      });
  for (const Plan::Route& route : plan.routes) {
    auto handler = [handle = route.handler](const httplib::Request& request,
                                            httplib::Response& response) {
      if (request.has_header(kInjectedStatus)) {
        return ReplyError(response, std::stoi(request.get_header_value(kInjectedStatus)),
                          "injected fault");
      }
      handle(request, response);
    };
    if (std::string_view(route.method) == "GET") {
      server.Get(R"([\s\S]*)", handler);
    } else {
      server.Post(R"([\s\S]*)", handler);
    }
  }
}

Result<std::unique_ptr<Emulator>> Emulator::Start(Options options) {
  if (auto checked = CheckOptions(options); !checked) return std::unexpected(checked.error());
  std::unique_ptr<Emulator> emulator(new Emulator(std::move(options)));
  if (auto opened = emulator->OpenBuckets(); !opened) return std::unexpected(opened.error());
  std::array<unsigned char, 6> seed{};
  if (!platform::SecureRandomBytes(seed)) return Fail("emulator: no random source");
  const RequestIds ids{Hex(seed)};
  for (const Plan& plan : emulator->Plans()) {
    Endpoint& listener = emulator->endpoint(plan.kind);
    emulator->MarkRequests(listener, ids, plan.hide_content_type);
    emulator->Route(listener, plan);
    if (auto listening = emulator->Listen(listener, plan.port); !listening) {
      return std::unexpected(listening.error());
    }
  }
  return emulator;
}

void Emulator::HandlePut(const httplib::Request& request, httplib::Response& response) const {
  const auto entry = DecodeEntry(std::string_view(request.path).substr(kPutPrefix.size()));
  if (!entry) return ReplyError(response, 400, "invalid encoded entry");
  if (!HasBucket(entry->bucket)) return ReplyNoSuchBucket(response);
  if (auto put = Write(entry->bucket, entry->key, request.body, /*replace=*/true); !put) {
    return ReplyError(response, 500, put.error().text);
  }
  ReplyStored(response, entry->key, request.body);
}

void Emulator::HandleDownload(const httplib::Request& request, httplib::Response& response) const {
  const auto target = ParseTarget(request.target);
  if (!target) return ReplyError(response, 400, "invalid URL escape");
  if (options_.private_download) {
    // The signed text is the address the client asked for, as it came: its
    // own code checks it, so that a fault in the tool's signing shows here.
    const std::string address = "http://" + request.get_header_value("Host") + request.target;
    const Account account{options_.access_key, options_.secret_key};
    if (auto granted =
            VerifySignedDownload(address, static_cast<int64_t>(std::time(nullptr)), account);
        !granted) {
      return ReplyError(response, 401, granted.error().text);
    }
  }
  const std::string key = target->path.substr(1);
  std::optional<std::string> bytes;
  if (shared_->stale_keys.contains(key)) {
    const std::lock_guard lock(shared_->stale_mutex);
    if (auto it = shared_->previous.find(key); it != shared_->previous.end()) bytes = it->second;
  }
  if (!bytes) {
    auto object = store_.Get(options_.bucket, key);
    if (!object) return ReplyError(response, 500, object.error().text);
    if (!*object) return ReplyError(response, 404, "no such file or directory");
    bytes = std::move(**object);
  }
  response.status = 200;
  response.set_content(std::move(*bytes), std::string(MimeTypeOf(key)));
}

void Emulator::HandleManagement(const httplib::Request& request,
                                httplib::Response& response) const {
  const auto target = ParseTarget(request.target);
  if (!target) return ReplyError(response, 400, "invalid URL escape");
  const Account account{options_.access_key, options_.secret_key};
  const std::string signing_text = ManagementSigningText(
      target->path, target->raw_query, request.get_header_value("Content-Type"), request.body);
  if (!VerifyManagementAuthorization(request.get_header_value("Authorization"), signing_text,
                                     account)) {
    return ReplyError(response, 401, "bad token");
  }

  std::vector<std::string_view> segments;
  std::string_view rest = target->path;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/" before each segment
    const size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (segments.empty()) return ReplyError(response, 404, "no such api");
  if (segments[0] == "copy") return HandleCopy(segments, request.has_header(kUnmade), response);
  if (segments[0] == "stat") return HandleStat(segments, response);
  if (target->path == "/list") return HandleList(target->raw_query, response);
  ReplyError(response, 404, "no such api");
}

void Emulator::HandleCopy(std::span<const std::string_view> segments, bool unmade,
                          httplib::Response& response) const {
  bool force = false;
  if (segments.size() == 5 && segments[3] == "force" &&
      (segments[4] == "true" || segments[4] == "false")) {
    force = segments[4] == "true";
  } else if (segments.size() != 3) {
    return ReplyError(response, 400, "invalid copy path");
  }
  const auto source = DecodeEntry(segments[1]);
  const auto destination = DecodeEntry(segments[2]);
  if (!source || !destination) return ReplyError(response, 400, "invalid encoded entry");
  if (!HasBucket(source->bucket) || !HasBucket(destination->bucket)) {
    return ReplyNoSuchBucket(response);
  }

  auto object = store_.Get(source->bucket, source->key);
  if (!object) return ReplyError(response, 500, object.error().text);
  if (!*object) return ReplyError(response, 612, "no such file or directory");
  // Acknowledged as made, over an existing destination too, yet not made.
  if (unmade) return ReplyJson(response, 200, "{}");
  auto written = Write(destination->bucket, destination->key, **object, /*replace=*/force);
  if (!written) return ReplyError(response, 500, written.error().text);
  if (!*written) return ReplyError(response, 614, "file exists");
  ReplyJson(response, 200, "{}");
}

void Emulator::HandleStat(std::span<const std::string_view> segments,
                          httplib::Response& response) const {
  if (segments.size() != 2) return ReplyError(response, 400, "invalid stat path");
  const auto entry = DecodeEntry(segments[1]);
  if (!entry) return ReplyError(response, 400, "invalid encoded entry");
  if (!HasBucket(entry->bucket)) return ReplyNoSuchBucket(response);
  auto facts = store_.Stat(entry->bucket, entry->key);
  if (!facts) return ReplyError(response, 500, facts.error().text);
  if (!*facts) return ReplyError(response, 612, "no such file or directory");
  ReplyJson(response, 200,
            "{\"fsize\":" + std::to_string((*facts)->size) +
                ",\"hash\":" + platform::json::Quoted((*facts)->hash) +
                ",\"mimeType\":" + platform::json::Quoted(MimeTypeOf(entry->key)) +
                ",\"putTime\":" + std::to_string((*facts)->put_time) + "}");
}

void Emulator::HandleList(std::string_view raw_query, httplib::Response& response) const {
  const auto query = ParseQuery(raw_query);
  if (!query) return ReplyError(response, 400, "invalid URL escape");
  // The first of a repeated parameter counts.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : *query) {
      if (n == name) return v;
    }
    return std::nullopt;
  };
  const auto bucket = value("bucket");
  if (!bucket || bucket->empty()) return ReplyError(response, 400, "bucket is not specified");
  size_t limit = kListLimit;
  if (const auto text = value("limit"); text && !text->empty()) {
    uint64_t asked = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), asked);
    if (error == std::errc::result_out_of_range) {
      asked = kListLimit;
    } else if (error != std::errc() || end != text->data() + text->size()) {
      return ReplyError(response, 400, "invalid limit");
    }
    if (asked > 0 && asked < kListLimit) limit = static_cast<size_t>(asked);
  }
  std::optional<std::string> after;
  if (const auto marker = value("marker"); marker && !marker->empty()) {
    after = DecodeMarker(*marker);
    if (!after) return ReplyError(response, 400, "invalid marker");
  }
  if (!HasBucket(*bucket)) return ReplyNoSuchBucket(response);

  const KeyIndex::Page page =
      shared_->index.Keys(*bucket, value("prefix").value_or(""), after, limit);
  std::string body = "{";
  if (page.more) body += "\"marker\":\"" + EncodeMarker(page.keys.back()) + "\",";
  body += "\"items\":[";
  for (const std::string& key : page.keys) {
    auto facts = store_.Stat(*bucket, key);
    if (!facts) return ReplyError(response, 500, facts.error().text);
    if (!*facts) continue;  // removed from the folder behind the emulator's back
    if (!body.ends_with('[')) body += ',';
    body += "{\"key\":" + platform::json::Quoted(key) +
            ",\"fsize\":" + std::to_string((*facts)->size) +
            ",\"hash\":" + platform::json::Quoted((*facts)->hash) +
            ",\"putTime\":" + std::to_string((*facts)->put_time) +
            ",\"mimeType\":" + platform::json::Quoted(MimeTypeOf(key)) + "}";
  }
  ReplyJson(response, 200, body + "]}");
}

void Emulator::HandleUpload(const httplib::Request& request, httplib::Response& response) const {
  if (request.path != "/") return ReplyError(response, 404, "no such api");
  const size_t types = request.get_header_value_count(kStashedContentType);
  if (types != 1) {
    return ReplyError(response, 400,
                      types == 0 ? "no Content-Type" : "more than one Content-Type header");
  }
  auto parts = ParseMultipartForm(request.get_header_value(kStashedContentType), request.body);
  if (!parts) return ReplyError(response, 400, parts.error().text);

  auto fields = UploadFields::Of(*parts);
  if (!fields) return ReplyError(response, 400, fields.error().text);
  const auto [token, key, file, crc32] = *fields;
  if (token == nullptr) return ReplyError(response, 401, "bad token");
  if (file == nullptr) return ReplyError(response, 400, "file is not specified");

  const Account account{options_.access_key, options_.secret_key};
  std::optional<std::string> form_key;
  if (key != nullptr) form_key = std::string(key->content);
  auto target =
      AuthorizeUpload(token->content, form_key, static_cast<int64_t>(std::time(nullptr)), account);
  if (!target) {
    return target.error().status == 401 ? ReplyError(response, 401, "bad token")
                                        : ReplyError(response, 400, target.error().text);
  }
  if (!HasBucket(target->bucket)) return ReplyNoSuchBucket(response);
  if (crc32 != nullptr) {
    if (auto checked = CheckCrc32(crc32->content, file->content); !checked) {
      return ReplyError(response, 400, checked.error().text);
    }
  }
  // An unmade upload is acknowledged with the hash of the bytes sent, yet not stored.
  if (!request.has_header(kUnmade)) {
    auto written = Write(target->bucket, target->key, file->content, !target->insert_only);
    if (!written) return ReplyError(response, 500, written.error().text);
    if (!*written) return ReplyError(response, 614, "file exists");
  }
  ReplyStored(response, target->key, file->content);
}

}  // namespace emulator
