#include "testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <list>

namespace testing_support {

namespace {

// Bounds that keep a broken client from making the server hold unbounded data.
constexpr size_t kMaxHead = size_t{1} << 20;
constexpr size_t kMaxBody = size_t{1} << 30;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsIgnoreCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Splits the head (request line and header fields, without the blank line
// that ends it) into `request`.
void ParseHead(std::string_view head, RecordedRequest& request) {
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  request.method = std::string(line.substr(0, first));
  if (first != std::string_view::npos && last > first) {
    request.target = std::string(line.substr(first + 1, last - first - 1));
  } else if (first != std::string_view::npos) {
    request.target = std::string(line.substr(first + 1));
  }
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      request.headers.emplace_back(std::string(line), std::string());
    } else {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(TrimBlanks(line.substr(colon + 1))));
    }
  }
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoreCase(field, name)) return value;
  }
  return {};
}

int RecordedRequest::HeaderCount(std::string_view name) const {
  int count = 0;
  for (const auto& field : headers) count += EqualsIgnoreCase(field.first, name) ? 1 : 0;
  return count;
}

Reply MakeReply(int status, std::string_view reason,
                std::vector<std::pair<std::string, std::string>> headers, std::string_view body) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  bool framed = false;
  for (const auto& [name, value] : headers) {
    bytes += name + ": " + value + "\r\n";
    // A test that frames the body itself (chunked) must not get a second,
    // contradicting framing.
    framed = framed || EqualsIgnoreCase(name, "Content-Length") ||
             EqualsIgnoreCase(name, "Transfer-Encoding");
  }
  if (!framed) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += body;
  return Reply{std::move(bytes), false};
}

struct LoopbackServer::State {
  // One accepted connection. `fd` is -1 once its thread has closed it, so that
  // the destructor never shuts down a number the system has handed out anew.
  struct Connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  Handler handler;
  int listen_fd = -1;
  uint16_t port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};

  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::list<Connection> connections;  // stable addresses for the threads

  void AcceptLoop();
  void Serve(Connection& connection, int number);
  // The reply's bytes, its trickled pieces after their pauses; false when
  // the connection or a stop cuts it short.
  bool Send(int fd, const Reply& reply);
  void CloseConnection(Connection& connection);
  void JoinFinished();
};

void LoopbackServer::State::JoinFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        auto next = std::next(it);
        finished.splice(finished.end(), connections, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) connection.thread.join();
}

void LoopbackServer::State::CloseConnection(Connection& connection) {
  std::lock_guard lock(mutex);
  if (connection.fd >= 0) {
    ::close(connection.fd);
    connection.fd = -1;
  }
}

void LoopbackServer::State::AcceptLoop() {
  while (!stopping.load()) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the destructor shut the listening socket down
    }
    if (stopping.load()) {
      ::close(fd);
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    JoinFinished();
    const int number = accepted.fetch_add(1) + 1;
    std::lock_guard lock(mutex);
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection, number] { Serve(connection, number); });
  }
}

namespace {

// The bytes of one connection as they arrive, read as HTTP/1.1 requests.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}

  // The next request whole, its head and body parsed and its bytes in `raw`;
  // false once the stream ends, or when it holds no request this server takes.
  bool Read(RecordedRequest& request) {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHead || !Fill()) return false;
    }
    ParseHead(std::string_view(buffer_).substr(0, head_end), request);
    size_t pos = head_end + 4;
    const bool chunked = ContainsIgnoreCase(request.Header("Transfer-Encoding"), "chunked");
    size_t length = 0;
    if (!chunked && request.HeaderCount("Content-Length") > 0) {
      const std::string text = request.Header("Content-Length");
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (error != std::errc() || end != text.data() + text.size() || length > kMaxBody) {
        return false;
      }
    }
    // A client that asks before sending its body gets the go-ahead, as from
    // any HTTP/1.1 server; the interim answer is not part of the test's Reply.
    if ((chunked || length > 0) && EqualsIgnoreCase(request.Header("Expect"), "100-continue") &&
        !SendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
    if (chunked) {
      if (!ReadChunked(pos, request.body)) return false;
    } else if (length > 0) {
      if (!Need(pos + length)) return false;
      request.body.assign(buffer_, pos, length);
      pos += length;
    }
    request.raw.assign(buffer_, 0, pos);
    buffer_.erase(0, pos);
    return true;
  }

 private:
  // Reads more bytes into the buffer; false at the end of the stream.
  bool Fill() {
    char chunk[65536];
    while (true) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }
  // Finds "\r\n" at or after `from`, reading as needed; npos when the stream
  // ends first or the line grows past the head limit.
  size_t FindLineEnd(size_t from) {
    while (true) {
      const size_t at = buffer_.find("\r\n", from);
      if (at != std::string::npos) return at;
      if (buffer_.size() - from > kMaxHead || !Fill()) return std::string::npos;
    }
  }
  bool Need(size_t size) {
    while (buffer_.size() < size) {
      if (!Fill()) return false;
    }
    return true;
  }
  // A chunked body from `pos` into `body`, up to the blank line after its
  // trailer fields; `pos` ends past it.
  bool ReadChunked(size_t& pos, std::string& body) {
    while (true) {
      const size_t line_end = FindLineEnd(pos);
      if (line_end == std::string::npos) return false;
      size_t size = 0;
      const char* first = buffer_.data() + pos;
      const auto [end, error] = std::from_chars(first, buffer_.data() + line_end, size, 16);
      if (error != std::errc() || end == first || size > kMaxBody ||
          body.size() + size > kMaxBody) {
        return false;
      }
      pos = line_end + 2;
      if (size == 0) break;
      if (!Need(pos + size + 2) || buffer_.compare(pos + size, 2, "\r\n") != 0) return false;
      body.append(buffer_, pos, size);
      pos += size + 2;
    }
    // Trailer fields, up to the blank line that ends the message.
    while (true) {
      const size_t trailer_end = FindLineEnd(pos);
      if (trailer_end == std::string::npos) return false;
      const bool blank = trailer_end == pos;
      pos = trailer_end + 2;
      if (blank) return true;
    }
  }

  const int fd_;
  std::string buffer_;
};

// Whether the client asked for the connection to end after this request.
bool AsksToClose(const RecordedRequest& request) {
  const std::string connection = request.Header("Connection");
  const std::string version = request.raw.substr(0, request.raw.find("\r\n"));
  return EqualsIgnoreCase(connection, "close") ||
         (version.ends_with("HTTP/1.0") && !EqualsIgnoreCase(connection, "keep-alive"));
}

}  // namespace

bool LoopbackServer::State::Send(int fd, const Reply& reply) {
  if (!SendAll(fd, reply.bytes)) return false;
  for (const auto& piece : reply.trickle) {
    // Sleeps in short steps so that stopping the server is never held up.
    for (auto waited = std::chrono::milliseconds(0); waited < reply.pause && !stopping.load();
         waited += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(10), reply.pause - waited));
    }
    if (stopping.load() || !SendAll(fd, piece)) return false;
  }
  return true;
}

void LoopbackServer::State::Serve(Connection& connection, int number) {
  const int fd = connection.fd;  // only this thread closes it
  RequestReader reader(fd);
  bool keep_going = true;
  while (keep_going && !stopping.load()) {
    RecordedRequest request;
    request.connection = number;
    if (!reader.Read(request)) break;
    const bool close = AsksToClose(request);
    const Reply reply = handler(request);
    {
      // Recorded before the answer leaves, so a client that has its answer
      // always finds its request in requests().
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
    }
    if (!Send(fd, reply)) break;
    if (reply.reset) {
      // Closing with a zero linger time sends a reset instead of a FIN.
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      CloseConnection(connection);
      std::lock_guard lock(mutex);
      connection.done = true;
      return;
    }
    if (reply.close || close) keep_going = false;
  }
  ::shutdown(fd, SHUT_RDWR);
  CloseConnection(connection);
  std::lock_guard lock(mutex);
  connection.done = true;
}

LoopbackServer::LoopbackServer(Handler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return;  // port() stays 0, and every connection attempt fails
  }
  state_->listen_fd = fd;
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  State& state = *state_;
  state.stopping.store(true);
  if (state.listen_fd >= 0) {
    // Wakes the blocked accept() at once.
    ::shutdown(state.listen_fd, SHUT_RDWR);
  }
  if (state.acceptor.joinable()) state.acceptor.join();
  if (state.listen_fd >= 0) ::close(state.listen_fd);
  {
    // Ends every read in progress; each thread then closes its own socket.
    std::lock_guard lock(state.mutex);
    for (auto& connection : state.connections) {
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  for (auto& connection : state.connections) connection.thread.join();
}

uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int LoopbackServer::connections() const { return state_->accepted.load(); }

int LoopbackServer::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->connections.begin(), state_->connections.end(),
                                        [](const State::Connection& c) { return !c.done; }));
}

uint16_t ClosedLoopbackPort() {
  const LoopbackServer server([](const RecordedRequest&) { return MakeReply(200, "OK"); });
  return server.port();
}

}  // namespace testing_support
