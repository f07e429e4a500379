#include "emulator/emulator.h"

#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <span>
#include <thread>

#include "emulator/auth.h"
#include "emulator/multipart.h"
#include "platform/crypto.h"
#include "platform/json_writer.h"

namespace emulator {

namespace {

using platform::Fail;
using platform::Result;
using platform::Status;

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Target {
  std::string path;  // percent-escapes resolved
  std::string raw_query;
};

// Splits a request target the way a URL parser stores it; nullopt for a "%"
// that does not begin a percent sequence, or a target that is not a path.
std::optional<Target> ParseTarget(std::string_view target) {
  if (!target.starts_with("/")) return std::nullopt;
  Target out;
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (question != std::string_view::npos) out.raw_query = std::string(target.substr(question + 1));
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.path += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = HexDigit(path[i + 1]);
    const int low = HexDigit(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.path += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

void ReplyJson(httplib::Response& response, int status, std::string body) {
  response.status = status;
  response.set_content(std::move(body), "application/json");
}

void ReplyError(httplib::Response& response, int status, std::string_view message) {
  ReplyJson(response, status, "{\"error\":" + platform::json::Quoted(message) + "}");
}

// The service's content hash of an object: for up to 4 MiB, 0x16 and the
// SHA-1 of the bytes; beyond, 0x96 and the SHA-1 of the blocks' SHA-1s; in
// URL-safe Base64.
std::string ContentHash(std::string_view bytes) {
  constexpr size_t kBlock = size_t{4} << 20;
  if (bytes.size() <= kBlock) return platform::Base64UrlEncode("\x16" + platform::Sha1(bytes));
  std::string digests;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    digests += platform::Sha1(bytes.substr(at, kBlock));
  }
  return platform::Base64UrlEncode("\x96" + platform::Sha1(digests));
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

}  // namespace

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
// the task's arrival to its end, whatever its requests do. (A template only
// because the endpoint's type is private to Emulator.)
template <typename Endpoint>
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(size_t threads, Endpoint& endpoint) : pool_(threads), endpoint_(endpoint) {}
  void enqueue(std::function<void()> task) override {
    endpoint_.connections.fetch_add(1);
    const uint64_t open = endpoint_.open_connections.fetch_add(1) + 1;
    uint64_t peak = endpoint_.peak_connections.load();
    while (open > peak && !endpoint_.peak_connections.compare_exchange_weak(peak, open)) {
    }
    pool_.enqueue([this, task = std::move(task)] {
      task();
      endpoint_.open_connections.fetch_sub(1);
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  Endpoint& endpoint_;
};

// Marks the pre-routing hook leaves on a request for the handlers after it,
// under names that cannot arrive on the wire, as kStashedContentType.
constexpr char kInjectedStatus[] = ":injected-status";
constexpr char kCut[] = ":cut";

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
         "}";
}

Emulator::Emulator(Options options) : options_(std::move(options)), store_(options_.root) {
  for (EndpointKind kind : kEndpointKinds) endpoints_.push_back(std::make_unique<Endpoint>(kind));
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
               one(EndpointKind::kUpload)};
}

Status Emulator::Put(std::string_view bucket, std::string_view key, std::string_view bytes) const {
  return store_.Put(bucket, key, bytes);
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

Result<std::unique_ptr<Emulator>> Emulator::Start(Options options) {
  if (auto checked = CheckOptions(options); !checked) return std::unexpected(checked.error());
  std::unique_ptr<Emulator> emulator(new Emulator(std::move(options)));
  Emulator& self = *emulator;
  if (auto created = self.store_.CreateBucket(self.options_.bucket); !created) {
    return std::unexpected(created.error());
  }

  std::array<unsigned char, 6> seed{};
  if (!platform::SecureRandomBytes(seed)) return Fail("emulator: no random source");
  auto request_ids = std::make_shared<std::atomic<uint64_t>>(0);
  const std::string prefix = Hex(seed);

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Route {
    const char* method;  // "GET" or "POST"
    Handler handler;
  };
  struct Plan {
    EndpointKind kind;
    int port;
    // cpp-httplib reads a multipart body into its own lenient parts and
    // drops the bytes; without a Content-Type it keeps the body whole for the
    // strict parser.
    bool hide_content_type;
    std::vector<Route> routes;
  };
  const Plan plans[] = {
      {EndpointKind::kDownload,
       self.options_.download_port,
       false,
       {{"GET", [&self](const httplib::Request& request,
                        httplib::Response& response) { self.HandleDownload(request, response); }}}},
      {EndpointKind::kManagement,
       self.options_.management_port,
       false,
       {{"GET",
         [&self](const httplib::Request& request, httplib::Response& response) {
           if (request.path != "/_stats") return ReplyError(response, 404, "no such api");
           ReplyJson(response, 200, self.stats().Json());
         }},
        {"POST",
         [&self](const httplib::Request& request, httplib::Response& response) {
           self.HandleManagement(request, response);
         }}}},
      {EndpointKind::kUpload,
       self.options_.upload_port,
       true,
       {{"POST", [&self](const httplib::Request& request,
                         httplib::Response& response) { self.HandleUpload(request, response); }}}},
  };

  for (const Plan& plan : plans) {
    Endpoint& endpoint = self.endpoint(plan.kind);
    httplib::Server& server = endpoint.server;
    // Every request gets its number, its id and its fault before it is
    // routed, so that each reply, refusals included, carries an id.
    server.set_pre_routing_handler([&self, &endpoint, request_ids, prefix,
                                    hide = plan.hide_content_type](const httplib::Request& request,
                                                                   httplib::Response& response) {
      response.set_header("X-Reqid", prefix + "-" + std::to_string(request_ids->fetch_add(1) + 1));
      auto& headers = Mutable(request).headers;
      // A request with neither framing header has no body (RFC 7230), but
      // cpp-httplib refuses such a POST; saying so keeps "curl -X POST" working.
      if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
        headers.emplace("Content-Length", "0");
      }
      if (hide) {
        const auto [first, last] = headers.equal_range("Content-Type");
        std::vector<std::string> values;
        for (auto it = first; it != last; ++it) values.push_back(it->second);
        headers.erase(first, last);
        for (std::string& value : values) headers.emplace(kStashedContentType, std::move(value));
      }
      // A benchmark's look at the counts is not one of the requests it counts.
      if (endpoint.kind == EndpointKind::kManagement && request.method == "GET" &&
          request.path == "/_stats") {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      const uint64_t number = endpoint.requests.fetch_add(1) + 1;
      auto takes = [&](const auto& rule) {
        return rule.endpoint == endpoint.kind && number % rule.every == 0;
      };
      const auto& fail = self.options_.fail;
      const auto& drop = self.options_.drop;
      if (auto rule = std::ranges::find_if(fail, takes); rule != fail.end()) {
        headers.emplace(kInjectedStatus, std::to_string(rule->status));
      } else if (std::ranges::any_of(drop, takes)) {
        headers.emplace(kCut, "");
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs for every answer, cpp-httplib's own included, just before its
    // status line goes out.
    server.set_post_routing_handler(
        [latency = std::chrono::milliseconds(self.options_.latency_ms)](
            const httplib::Request& request, httplib::Response& response) {
          if (latency.count() > 0) std::this_thread::sleep_for(latency);
          if (request.has_header(kCut)) CutBody(response);
        });
    for (const Route& route : plan.routes) {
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
    if (auto listening = self.Listen(endpoint, plan.port); !listening) {
      return std::unexpected(listening.error());
    }
  }
  return emulator;
}

void Emulator::HandleDownload(const httplib::Request& request, httplib::Response& response) const {
  const auto target = ParseTarget(request.target);
  if (!target) return ReplyError(response, 400, "invalid URL escape");
  const std::string key = target->path.substr(1);
  auto object = store_.Get(options_.bucket, key);
  if (!object) return ReplyError(response, 500, object.error().text);
  if (!*object) return ReplyError(response, 404, "no such file or directory");
  response.status = 200;
  response.set_content(std::move(**object), key.ends_with(".m3u8") ? "application/vnd.apple.mpegurl"
                                                                   : "application/octet-stream");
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
  if (segments.empty() || segments[0] != "copy") return ReplyError(response, 404, "no such api");
  bool force = false;
  if (segments.size() == 5 && segments[3] == "force" &&
      (segments[4] == "true" || segments[4] == "false")) {
    force = segments[4] == "true";
  } else if (segments.size() != 3) {
    return ReplyError(response, 400, "invalid copy path");
  }

  struct Entry {
    std::string bucket;
    std::string key;
  };
  auto entry = [](std::string_view encoded) -> std::optional<Entry> {
    const std::optional<std::string> decoded = platform::Base64UrlDecode(encoded);
    if (!decoded) return std::nullopt;
    const size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Entry{decoded->substr(0, colon), decoded->substr(colon + 1)};
  };
  const auto source = entry(segments[1]);
  const auto destination = entry(segments[2]);
  if (!source || !destination) return ReplyError(response, 400, "invalid encoded entry");

  auto object = store_.Get(source->bucket, source->key);
  if (!object) return ReplyError(response, 500, object.error().text);
  if (!*object) return ReplyError(response, 612, "no such file or directory");
  if (force) {
    if (auto put = store_.Put(destination->bucket, destination->key, **object); !put) {
      return ReplyError(response, 500, put.error().text);
    }
  } else {
    auto created = store_.PutIfAbsent(destination->bucket, destination->key, **object);
    if (!created) return ReplyError(response, 500, created.error().text);
    if (!*created) return ReplyError(response, 614, "file exists");
  }
  ReplyJson(response, 200, "{}");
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

  const FormPart* token = nullptr;
  const FormPart* key = nullptr;
  const FormPart* file = nullptr;
  const FormPart* crc32 = nullptr;
  for (const FormPart& part : *parts) {
    const FormPart** slot = part.name == "token"   ? &token
                            : part.name == "key"   ? &key
                            : part.name == "file"  ? &file
                            : part.name == "crc32" ? &crc32
                                                   : nullptr;
    if (slot == nullptr) continue;  // user variables ("x:...") and others
    if (*slot != nullptr) return ReplyError(response, 400, "field " + part.name + " given twice");
    *slot = &part;
  }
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
  if (crc32 != nullptr) {
    uint32_t expected = 0;
    const std::string_view text = crc32->content;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    if (error != std::errc() || end != text.data() + text.size()) {
      return ReplyError(response, 400, "crc32 is not a decimal number");
    }
    uLong actual = ::crc32(0L, Z_NULL, 0);
    for (std::string_view rest = file->content; !rest.empty();) {
      const auto piece = static_cast<uInt>(std::min<size_t>(rest.size(), 1u << 30));
      actual = ::crc32(actual, reinterpret_cast<const Bytef*>(rest.data()), piece);
      rest.remove_prefix(piece);
    }
    if (actual != expected) return ReplyError(response, 400, "crc32 does not match");
  }
  if (auto put = store_.Put(target->bucket, target->key, file->content); !put) {
    return ReplyError(response, 500, put.error().text);
  }
  ReplyJson(response, 200,
            "{\"hash\":" + platform::json::Quoted(ContentHash(file->content)) +
                ",\"key\":" + platform::json::Quoted(target->key) + "}");
}

}  // namespace emulator
