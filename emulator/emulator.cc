#include "emulator/emulator.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <zlib.h>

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

// Handing out one task per accepted socket is how cpp-httplib serves a
// connection, so counting the tasks counts the connections, whatever their
// requests do.
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(size_t threads, std::atomic<uint64_t>& accepted)
      : pool_(threads), accepted_(accepted) {}
  void enqueue(std::function<void()> task) override {
    accepted_.fetch_add(1);
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<uint64_t>& accepted_;
};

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
  auto sha1 = [](std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
  };
  if (bytes.size() <= kBlock) return platform::Base64UrlEncode("\x16" + sha1(bytes));
  std::string digests;
  for (size_t at = 0; at < bytes.size(); at += kBlock) digests += sha1(bytes.substr(at, kBlock));
  return platform::Base64UrlEncode("\x96" + sha1(digests));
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
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> connections{0};
};

std::string HostPort(std::string_view address, int port) {
  const std::string host = address.find(':') == std::string_view::npos
                               ? std::string(address)
                               : "[" + std::string(address) + "]";
  return host + ":" + std::to_string(port);
}

std::string Stats::Json() const {
  auto one = [](std::string_view name, const EndpointStats& stats) {
    return "\"" + std::string(name) + "\":{\"requests\":" + std::to_string(stats.requests) +
           ",\"connections\":" + std::to_string(stats.connections) + "}";
  };
  return "{" + one("download", download) + "," + one("management", management) + "," +
         one("upload", upload) + "}";
}

Emulator::Emulator(Options options)
    : options_(std::move(options)),
      store_(options_.root),
      download_(std::make_unique<Endpoint>()),
      management_(std::make_unique<Endpoint>()),
      upload_(std::make_unique<Endpoint>()) {}

Emulator::~Emulator() {
  for (Endpoint* endpoint : {download_.get(), management_.get(), upload_.get()}) {
    if (endpoint->thread.joinable()) {
      endpoint->server.stop();
      endpoint->thread.join();
    }
  }
}

int Emulator::download_port() const { return download_->port; }
int Emulator::management_port() const { return management_->port; }
int Emulator::upload_port() const { return upload_->port; }
std::string Emulator::DownloadDomain() const { return HostPort(options_.listen, download_->port); }
std::string Emulator::ManagementHost() const {
  return "http://" + HostPort(options_.listen, management_->port);
}
std::string Emulator::UploadHost() const {
  return "http://" + HostPort(options_.listen, upload_->port);
}

Stats Emulator::stats() const {
  auto one = [](const Endpoint& endpoint) {
    return EndpointStats{endpoint.requests.load(), endpoint.connections.load()};
  };
  return Stats{one(*download_), one(*management_), one(*upload_)};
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
  server.new_task_queue = [&endpoint] { return new CountingQueue(8, endpoint.connections); };
  // One connection may carry a whole batch run: no cap on its requests.
  server.set_keep_alive_max_count(size_t{1} << 30);
  server.set_keep_alive_timeout(options_.keep_alive_seconds);
  server.set_tcp_nodelay(true);
  // cpp-httplib's default also sets SO_REUSEPORT, with which a second
  // emulator on a taken port would bind and silently share its traffic.
  server.set_socket_options([](socket_t socket) {
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
  if (options.root.empty()) return Fail("emulator: no root folder");
  std::unique_ptr<Emulator> emulator(new Emulator(std::move(options)));
  Emulator& self = *emulator;
  if (auto created = self.store_.CreateBucket(self.options_.bucket); !created) {
    return std::unexpected(created.error());
  }

  std::array<unsigned char, 6> seed{};
  if (!platform::SecureRandomBytes(seed)) return Fail("emulator: no random source");
  auto request_ids = std::make_shared<std::atomic<uint64_t>>(0);
  const std::string prefix = Hex(seed);
  // Every request gets its id before it is routed, so that each reply,
  // refusals included, carries one.
  auto begin = [&self, request_ids, prefix](Endpoint& endpoint, const httplib::Request& request,
                                            httplib::Response& response) {
    // A benchmark's look at the counts is not one of the requests it counts.
    const bool stats_query =
        &endpoint == self.management_.get() && request.method == "GET" && request.path == "/_stats";
    if (!stats_query) endpoint.requests.fetch_add(1);
    // A request with neither framing header has no body (RFC 7230), but
    // cpp-httplib refuses such a POST; saying so keeps "curl -X POST" working.
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
      Mutable(request).headers.emplace("Content-Length", "0");
    }
    response.set_header("X-Reqid", prefix + "-" + std::to_string(request_ids->fetch_add(1) + 1));
  };

  // Download domain.
  self.download_->server.set_pre_routing_handler(
      [&self, begin](const httplib::Request& request, httplib::Response& response) {
        begin(*self.download_, request, response);
        return httplib::Server::HandlerResponse::Unhandled;
      });
  self.download_->server.Get(
      R"([\s\S]*)", [&self](const httplib::Request& request, httplib::Response& response) {
        const auto target = ParseTarget(request.target);
        if (!target) return ReplyError(response, 400, "invalid URL escape");
        const std::string key = target->path.substr(1);
        auto object = self.store_.Get(self.options_.bucket, key);
        if (!object) return ReplyError(response, 500, object.error().text);
        if (!*object) return ReplyError(response, 404, "no such file or directory");
        response.status = 200;
        response.set_content(std::move(**object), key.ends_with(".m3u8")
                                                      ? "application/vnd.apple.mpegurl"
                                                      : "application/octet-stream");
      });

  // Management endpoint.
  self.management_->server.set_pre_routing_handler(
      [&self, begin](const httplib::Request& request, httplib::Response& response) {
        begin(*self.management_, request, response);
        return httplib::Server::HandlerResponse::Unhandled;
      });
  self.management_->server.Get(
      R"([\s\S]*)", [&self](const httplib::Request& request, httplib::Response& response) {
        if (request.path != "/_stats") return ReplyError(response, 404, "no such api");
        ReplyJson(response, 200, self.stats().Json());
      });
  self.management_->server.Post(
      R"([\s\S]*)", [&self](const httplib::Request& request, httplib::Response& response) {
        self.HandleManagement(request, response);
      });

  // Upload endpoint.
  self.upload_->server.set_pre_routing_handler(
      [&self, begin](const httplib::Request& request, httplib::Response& response) {
        begin(*self.upload_, request, response);
        // cpp-httplib reads a multipart body into its own lenient parts and
        // drops the bytes; without a Content-Type it keeps the body whole for
        // the strict parser.
        auto& headers = Mutable(request).headers;
        const auto [first, last] = headers.equal_range("Content-Type");
        std::vector<std::string> values;
        for (auto it = first; it != last; ++it) values.push_back(it->second);
        headers.erase(first, last);
        for (std::string& value : values) headers.emplace(kStashedContentType, std::move(value));
        return httplib::Server::HandlerResponse::Unhandled;
      });
  self.upload_->server.Post(R"([\s\S]*)",
                            [&self](const httplib::Request& request, httplib::Response& response) {
                              self.HandleUpload(request, response);
                            });

  for (auto [endpoint, port] : {std::pair{self.download_.get(), self.options_.download_port},
                                std::pair{self.management_.get(), self.options_.management_port},
                                std::pair{self.upload_.get(), self.options_.upload_port}}) {
    if (auto listening = self.Listen(*endpoint, port); !listening) {
      return std::unexpected(listening.error());
    }
  }
  return emulator;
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
    std::string decoded;
    if (!platform::Base64UrlDecode(encoded, decoded)) return std::nullopt;
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Entry{decoded.substr(0, colon), decoded.substr(colon + 1)};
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
