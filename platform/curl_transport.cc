#include "platform/curl_transport.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/body_buffer.h"
#include "platform/display_text.h"
#include "platform/fiber_loop.h"
#include "platform/gzip_decoder.h"

namespace platform {

namespace {

// The reason phrase of a status line that came without one (HTTP/2 has none).
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  // Each line is put together here before curl copies it: one buffer for
  // all of them rather than a string of its own for every line.
  std::string line;
  ~HeaderList() { curl_slist_free_all(list); }
  template <class... Pieces>
  void Append(const Pieces&... pieces) {
    line.clear();
    (line.append(pieces), ...);
    list = curl_slist_append(list, line.c_str());
  }
};

using Clock = std::chrono::steady_clock;

// Which of our own time limits ended an exchange.
enum class TimeLimit { kNone, kIdle, kOverall };

// What one exchange collects while curl runs its callbacks.
struct Exchange {
  Request* request = nullptr;
  Response response;
  bool status_seen = false;
  bool malformed = false;           // a status line without a three-digit code, or a folded line
  std::optional<Error> body_error;  // a failure our callbacks caused
  std::optional<Error> read_error;  // the request body could not be read
  std::unique_ptr<GzipDecoder> gzip;
  bool decoding_decided = false;
  // Time limits, watched from the progress callback.
  const TransportLimits* limits = nullptr;
  Clock::time_point started;
  Clock::time_point last_activity;
  curl_off_t bytes_moved = 0;
  TimeLimit hit = TimeLimit::kNone;
  int socket_errno = 0;  // why a socket for the connection could not be had
};

// "600 seconds", or "250 ms" for the short limits tests use.
std::string Duration(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    const auto seconds = limit.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(limit.count()) + " ms";
}

std::string TimeLimitText(TimeLimit hit, const TransportLimits& limits) {
  if (hit == TimeLimit::kIdle)
    return "timed out: nothing sent or received for " + Duration(limits.idle);
  return "timed out: the exchange took longer than its limit of " + Duration(limits.overall);
}

std::optional<int64_t> DeclaredLength(const Headers& headers) {
  const std::string* value = headers.Get("Content-Length");
  if (value == nullptr) return std::nullopt;
  int64_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

size_t ReceiveHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->last_activity = Clock::now();
  std::string_view raw(data, size * count);
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  // curl ends a line at LF only, so a lone CR can stand inside one. Taken as
  // it is, it would make a value that breaks a message or a later request;
  // HTTP asks a recipient to read it as a blank.
  std::string mended;
  std::string_view line = raw;
  if (raw.find('\r') != std::string_view::npos) {
    mended = raw;
    std::replace(mended.begin(), mended.end(), '\r', ' ');
    line = mended;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // A folded line, which HTTP no longer allows: the value it continues has
    // already been taken as whole.
    exchange->malformed = true;
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer came before, or a new block.
    Response fresh;
    const size_t space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    int status = 0;
    const std::string_view version =
        line.substr(5, space == std::string_view::npos ? 0 : space - 5);
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), status);
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string_view::npos ||
        error != std::errc() || end != rest.data() + 3 || status < 100 ||
        (rest.size() > 3 && rest[3] != ' ')) {
      // curl takes a status line it cannot read for "200 OK"; we do not.
      exchange->malformed = true;
      return 0;
    }
    fresh.status = status;
    std::string_view reason = rest.size() > 4 ? rest.substr(4) : "";
    // The reason phrase is the server's text and ends up in messages.
    fresh.status_text =
        std::to_string(status) + " " +
        (reason.empty() ? std::string(ReasonPhrase(status)) : CutOutsideText(reason));
    exchange->response = std::move(fresh);
    exchange->status_seen = true;
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange->response.headers.Add(line.substr(0, colon), std::string(value));
  }
  return size * count;
}

size_t ReceiveBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  Response& response = exchange->response;
  const Request& request = *exchange->request;
  const auto limit = static_cast<size_t>(request.max_response_body);
  const auto too_large = [&] {
    return Error{"http: response body too large (more than " + std::to_string(limit) + " bytes)"};
  };
  if (!exchange->decoding_decided) {
    exchange->decoding_decided = true;
    const std::string* encoding = response.headers.Get("Content-Encoding");
    const auto declared = DeclaredLength(response.headers);
    if (request.decode_gzip && encoding != nullptr && *encoding == "gzip") {
      exchange->gzip = std::make_unique<GzipDecoder>();
    } else if (declared && *declared > request.max_response_body) {
      // Refused as announced, before a byte of it is kept.
      exchange->body_error = too_large();
      return CURL_WRITEFUNC_ERROR;
    } else if (declared && *declared > 0) {
      // One allocation for the whole body instead of a chain of regrowths.
      response.body.reserve(static_cast<size_t>(*declared));
    }
  }
  if (exchange->gzip) {
    if (auto fed = exchange->gzip->Feed(std::string_view(data, n), response.body, limit); !fed) {
      exchange->body_error = fed.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  if (response.body.size() + n > limit) {
    exchange->body_error = too_large();
    return CURL_WRITEFUNC_ERROR;
  }
  AppendWithin(response.body, std::string_view(data, n), limit);
  return n;
}

// curl calls this at least once a second while an exchange runs: the place to
// watch our time limits. curl's own low-speed check rounds the rate down and
// lets a trickle of bytes go on for ever, so the rules are ours.
int WatchTime(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (downloaded + uploaded != exchange->bytes_moved) {
    exchange->bytes_moved = downloaded + uploaded;
    exchange->last_activity = now;
  }
  if (now - exchange->started >= exchange->limits->overall) {
    exchange->hit = TimeLimit::kOverall;
    return 1;
  }
  if (now - exchange->last_activity >= exchange->limits->idle) {
    exchange->hit = TimeLimit::kIdle;
    return 1;
  }
  return 0;
}

// Opens the connection's socket as curl would, noting why none could be had:
// curl's own words for it ("Couldn't connect to server") do not say that the
// process ran out of descriptors.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) static_cast<Exchange*>(user)->socket_errno = errno;
  return socket;
}

// "too many open files (EMFILE; ulimit -n is 64)"
std::string NoSocketText(int error) {
  std::string text = "cannot open a connection: ";
  if (error == EMFILE) {
    text += "too many open files (EMFILE";
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      text += "; ulimit -n is " + std::to_string(limit.rlim_cur);
    }
    return text + ")";
  }
  if (error == ENFILE) return text + "the system has too many open files (ENFILE)";
  return text + std::strerror(error);
}

// Lets curl send a request again from its first byte when the connection it
// reused was already closed by the server.
int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(user);
  Body* body = exchange->request->body.get();
  if (offset != 0 || origin != SEEK_SET || body == nullptr || !body->Rewind()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  return CURL_SEEKFUNC_OK;
}

size_t SendBody(char* buffer, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  auto n = exchange->request->body->Read(std::span<char>(buffer, size * count));
  if (!n) {
    exchange->read_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// No exception may unwind through libcurl's C frames: the callbacks catch
// them (an allocation that fails) and end the transfer with an error instead.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  try {
    return ReceiveHeader(data, size, count, user);
  } catch (const std::exception&) {
    static_cast<Exchange*>(user)->body_error = Error{"http: out of memory"};
    return 0;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  try {
    return ReceiveBody(data, size, count, user);
  } catch (const std::exception&) {
    static_cast<Exchange*>(user)->body_error = Error{"http: out of memory"};
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  try {
    return SendBody(buffer, size, count, user);
  } catch (const std::exception&) {
    static_cast<Exchange*>(user)->read_error = Error{"out of memory"};
    return CURL_READFUNC_ABORT;
  }
}

// The address as curl takes it: the request's own host, never a "Host" header.
std::string CurlAddress(const Url& url) {
  const std::string target = url.RequestTarget();
  std::string address;
  address.reserve(url.scheme.size() + 3 + url.userinfo.size() + 1 + url.host.size() +
                  target.size());
  address.append(url.scheme).append("://");
  if (!url.userinfo.empty()) address.append(url.userinfo).append("@");
  address.append(url.host).append(target);
  return address;
}

// What holds for every exchange, whatever its method: the address, the
// protocols, TLS checks, time limits and the proxy. Strings are copied by curl.
void SetTransferOptions(CURL* curl, const Url& url, const std::string& proxy,
                        const TransportLimits& limits, char* error_buffer, Exchange& exchange) {
  const bool tls = url.scheme == "https";
  curl_easy_setopt(curl, CURLOPT_URL, CurlAddress(url).c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   tls ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // The overall limit is watched by WatchTime, which curl calls about once a
  // second; curl's own, a second later, is the backstop for the moments it
  // does not call back (name resolution).
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count() + 1000));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Driven by socket events (a fiber loop), curl looks at an exchange only
  // when its socket or one of its timers fires, so a silent peer would never
  // reach WatchTime. A low-speed limit keeps a one-second timer on every
  // exchange; its own verdict (under a byte a second for longer than the
  // overall limit) never comes first.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(limits.overall.count() / 1000 + 2));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchTime);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" means direct
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &exchange);
}

// The header lines in the order the peer must see them, curl's own defaults
// suppressed.
void AddHeaderLines(const Request& request, HeaderList& headers) {
  headers.Append("Host: ", request.host.empty() ? request.url.host : request.host);
  for (const auto& [name, value] : request.headers.fields()) {
    // curl reads "Name:" as "remove"; "Name;" sends an empty value.
    if (value.empty()) {
      headers.Append(name, ";");
    } else {
      headers.Append(name, ": ", value);
    }
  }
  const bool sends_body = request.body != nullptr || request.method == "POST";
  if (sends_body && !request.headers.Has("Content-Length") && request.content_length >= 0) {
    headers.Append("Content-Length: ", std::to_string(request.content_length));
  }
  // curl's SigV4 signs the headers that only stop curl's own as empty ones
  // and then leaves them out, which no server's signature would match.
  if (request.aws_signature) return;
  if (!request.headers.Has("Accept")) headers.Append("Accept:");
  if (!request.headers.Has("Expect")) headers.Append("Expect:");
  if (!request.headers.Has("Content-Type")) headers.Append("Content-Type:");
}

// The method, and for one that sends a body where curl reads it from.
void SetMethod(CURL* curl, const Request& request, Exchange& exchange) {
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.content_length));
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
}

// How one finished exchange went: its code, and what explains a failure.
struct Outcome {
  CURLcode code = CURLE_OK;
  const char* error_buffer = nullptr;

  // The cause of a failure, ours first (the body we sent, our time limits),
  // then curl's words.
  std::string Cause(const Exchange& exchange) const {
    if (exchange.read_error) return exchange.read_error->text;
    if (exchange.hit != TimeLimit::kNone) return TimeLimitText(exchange.hit, *exchange.limits);
    if (exchange.socket_errno != 0) return NoSocketText(exchange.socket_errno);
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
  }
};

// Why a body that began to arrive is not whole, if it is not: our own refusal
// (too large, damaged gzip) before the network's failure, and gzip's trailer
// last, as only a body that came to its end can be checked by it.
std::optional<Error> BodyError(const Outcome& outcome, Exchange& exchange) {
  const Request& request = *exchange.request;
  if (exchange.body_error) return exchange.body_error;
  if (outcome.code == CURLE_PARTIAL_FILE) return Error{"unexpected EOF", 0, ErrorKind::kCutShort};
  if (outcome.code != CURLE_OK) {
    // The answer began and then the network failed: say where, as for a
    // failure before the answer.
    return Error{MethodForError(request.method) + " " + request.url.Redacted() + ": " +
                     outcome.Cause(exchange),
                 0, ErrorKind::kCutShort};
  }
  if (exchange.gzip) {
    if (auto finished = exchange.gzip->Finish(); !finished) {
      Error error = finished.error();
      error.kind = ErrorKind::kCutShort;
      return error;
    }
  }
  return std::nullopt;
}

// Whether nothing but the closing of the connection marks where the body ends.
bool EndUnverified(CURL* curl, const Request& request, const Response& response) {
  if (request.method == "HEAD" || response.status == 204 || response.status == 304) return false;
  long version = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  const std::string* encoding = response.headers.Get("Transfer-Encoding");
  const bool chunked = encoding != nullptr && encoding->find("chunked") != std::string::npos;
  return version != CURL_HTTP_VERSION_2_0 && version != CURL_HTTP_VERSION_3 &&
         response.content_length < 0 && !chunked;
}

// The response of a finished exchange, or the error when none arrived.
Result<Response> ClassifyResult(CURL* curl, const Outcome& outcome, Exchange& exchange) {
  // curl's own overall limit, the backstop, counts as ours.
  if (outcome.code == CURLE_OPERATION_TIMEDOUT && exchange.hit == TimeLimit::kNone &&
      Clock::now() - exchange.started >= exchange.limits->overall) {
    exchange.hit = TimeLimit::kOverall;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (exchange.read_error) return Fail(outcome.Cause(exchange));
  // The status we act on is the one we show: curl's, and ours read from the
  // same line, must agree.
  if (exchange.malformed || (exchange.status_seen && status != 0 &&
                             exchange.response.status != static_cast<int>(status))) {
    return Fail("malformed HTTP response");
  }
  if (!exchange.status_seen || status == 0) {
    if (outcome.code == CURLE_OK) return Fail("malformed HTTP response");
    return Fail(outcome.Cause(exchange), 0, ErrorKind::kNoResponse);
  }
  Response response = std::move(exchange.response);
  response.status = static_cast<int>(status);
  response.content_length = DeclaredLength(response.headers).value_or(-1);
  response.body_error = BodyError(outcome, exchange);
  if (exchange.gzip) {
    // The body is no longer what those headers describe.
    response.headers.Remove("Content-Encoding");
    response.headers.Remove("Content-Length");
    response.content_length = -1;
  } else {
    response.end_unverified = EndUnverified(curl, *exchange.request, response);
  }
  return response;
}

}  // namespace

// Each exchange gets an easy handle of its own: a reused one keeps a pointer
// to the last header field of the exchange before, which curl has freed by
// then, and libcurl 7.88 writes through it when an answer's first field
// begins with a blank (a folded line).
//
// The exchanges run on a multi handle kept for the transport's life, which
// keeps the connections and name lookups between them: curl_easy_perform
// would build a multi around every fresh easy handle (its tables, a second
// easy handle of its own and a pair of sockets to wake it) and tear it down
// again, which cost more than the exchange on a loopback. TLS sessions are
// kept in a share object, as a multi does not keep them.
//
// A transport over a fiber loop sends its exchanges over the loop's multi,
// and makes its own (a pair of sockets among its parts) only if it is ever
// asked outside the loop's fibers.
struct CurlTransport::Handle {
  CURLSH* share = curl_share_init();
  CURLM* multi = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Handle() {
    if (share != nullptr) {
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~Handle() {
    // The multi first: its connections may still use the share's sessions.
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }
  CURLM* Multi() {
    if (multi == nullptr && (multi = curl_multi_init()) != nullptr) {
      // curl_easy_perform hands its multi the easy handle's own limit on kept
      // connections, 5 unless set: kept here, so that as many stay open.
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 5L);
    }
    return multi;
  }
};

namespace {

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() { curl_easy_cleanup(curl); }
};

// Runs one easy handle's exchange to its end on `multi`, as curl_easy_perform
// runs it on a multi of its own: wait (at most a second) for the sockets or
// the timer, let curl work, until the exchange says it is done.
CURLcode Perform(CURLM* multi, CURL* curl) {
  CURLMcode mcode = curl_multi_add_handle(multi, curl);
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done && mcode == CURLM_OK) {
    int still_running = 0;
    mcode = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mcode == CURLM_OK) mcode = curl_multi_perform(multi, &still_running);
    if (mcode == CURLM_OK && still_running == 0) {
      int left = 0;
      if (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        result = message->data.result;
        done = true;
      }
    }
  }
  curl_multi_remove_handle(multi, curl);
  if (mcode != CURLM_OK) {
    // The words curl_easy_perform gives a failure of its multi.
    return mcode == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  }
  return result;
}

}  // namespace

CurlTransport::CurlTransport(ProxySettings proxies, TransportLimits limits, FiberLoop* loop)
    : proxies_(std::move(proxies)), limits_(limits), loop_(loop) {
  static CurlGlobal global;
  handle_ = std::make_unique<Handle>();
}

CurlTransport::~CurlTransport() = default;

Result<Response> CurlTransport::RoundTrip(Request& request) {
  const EasyHandle easy;
  CURL* curl = easy.curl;
  const bool in_loop = loop_ != nullptr && loop_->current() != nullptr;
  CURLM* own_multi = in_loop ? nullptr : handle_->Multi();
  if (curl == nullptr || handle_->share == nullptr || (!in_loop && own_multi == nullptr)) {
    return Fail("cannot start the HTTP client");
  }
  curl_easy_setopt(curl, CURLOPT_SHARE, handle_->share);
  handle_->error_buffer[0] = '\0';

  Exchange exchange;
  exchange.request = &request;
  exchange.limits = &limits_;
  exchange.started = exchange.last_activity = Clock::now();

  SetTransferOptions(curl, request.url, proxies_.ProxyFor(request.url), limits_,
                     handle_->error_buffer, exchange);
  HeaderList headers;
  AddHeaderLines(request, headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  SetMethod(curl, request, exchange);
  std::string aws_provider;
  if (request.aws_signature) {
    const AwsSignature& aws = *request.aws_signature;
    aws_provider = "aws:amz:" + aws.region + ":" + aws.service;
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, aws_provider.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, aws.access_key.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, aws.secret_key.c_str());
  }

  const CURLcode code = in_loop ? loop_->Perform(curl) : Perform(own_multi, curl);
  return ClassifyResult(curl, Outcome{code, handle_->error_buffer}, exchange);
}

}  // namespace platform
