// The benchmarks' own stand-in for the service and its domain, light enough
// that the tool is what is measured: an HTTP/1.1 server on 127.0.0.1 that
// answers every POST (a copy, an upload) 200 "{}" and every GET with a
// playlist of one http:// line, each LATENCY ms after it arrived, and notes
// when each request arrived. It prints its port, serves until its standard
// input ends, then prints the figures of the arrivals: how many, the most in
// any one second, and the mean rate from the first to the last, and how many
// connections it took, and how many answers went out late (a server too busy
// to keep its latency would be measured instead of the tool).
//
// THREADS event loops (default 4) share the port (SO_REUSEPORT), each over
// epoll with its connections and a queue of answers in the order they fall
// due (one latency for all). A connection reads and writes at most
// kTurnBytes a turn, and a big body is neither kept nor copied, so that one
// connection's 50 MB does not hold up the others' answers. A thread for each connection, tried
// before, spent as much CPU in waking a thousand sleeping threads as the tool spent on its keys, on
// the same machine.
//
// With BIG_PLAYLIST (a file; "-" for none), a GET of a key under big/ is
// answered with that file's bytes instead.
//
// With REFUSE_AT, it stands for a service that bears no more than that many
// requests a second: a request that arrives when REFUSE_AT were served in the
// second before is answered 503 {"error":"slow down"} instead, and the
// figures say how many were.
//
// Usage: unhost_bench_server [LATENCY_MS [THREADS [BIG_PLAYLIST [REFUSE_AT]]]] < control
//   (bench/rate_bench.sh, bench/many_jobs_bench.sh and
//   bench/slow_down_bench.sh run it)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/open_files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPlaylist[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
    "Content-Length: 29\r\n\r\n#EXTM3U\nhttp://cdn1/seg/1.ts\n";
constexpr char kDone[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

constexpr char kSlowDown[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Content-Length: 21\r\n\r\n{\"error\":\"slow down\"}";

std::chrono::milliseconds latency{0};
// The most bytes one connection reads or writes in a turn of its loop.
constexpr size_t kTurnBytes = 256 << 10;
constexpr auto kLate = std::chrono::milliseconds(2);
std::string big_reply;  // set before any loop starts
std::atomic<int> accepted{0};

// The pace the server bears, over all its threads.
size_t refuse_at = 0;
std::mutex served_mutex;
std::deque<Clock::time_point> served;  // within the last second
size_t refused = 0;

bool Refuse(Clock::time_point now) {
  if (refuse_at == 0) return false;
  const std::lock_guard lock(served_mutex);
  while (!served.empty() && served.front() <= now - std::chrono::seconds(1)) served.pop_front();
  if (served.size() >= refuse_at) {
    ++refused;
    return true;
  }
  served.push_back(now);
  return false;
}

// The Content-Length of a header block, 0 without one.
size_t BodyLength(std::string_view head) {
  for (const std::string_view name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    if (const size_t at = head.find(name); at != std::string_view::npos) {
      return std::strtoul(head.data() + at + name.size(), nullptr, 10);
    }
  }
  return 0;
}

struct Connection {
  int fd = -1;
  std::string pending;  // bytes of a request's head not yet whole
  size_t skip = 0;      // bytes of a request's body still to come, not kept
  bool want_out = false;
  // Answers the socket would not take yet: views of replies that live as long
  // as the server, so that a big one is never copied.
  std::deque<std::string_view> unsent;
  size_t sent = 0;  // ... of which the first bytes of the first went
};

// An answer that falls due: the connection may have closed meanwhile.
struct Due {
  Clock::time_point at;
  std::weak_ptr<Connection> connection;
  std::string_view reply;
};

class Loop {
 public:
  explicit Loop(int listener) : listener_(listener), epoll_(::epoll_create1(0)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
  }

  void Run() {
    std::vector<epoll_event> events(512);
    for (;;) {
      const int n = ::epoll_pwait2(epoll_, events.data(), static_cast<int>(events.size()),
                                   Timeout(), nullptr);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          Accept();
        } else if (auto found = connections_.find(fd); found != connections_.end()) {
          // Held here: either may close it.
          const std::shared_ptr<Connection> connection = found->second;
          if (events[i].events & EPOLLOUT) Flush(connection);
          if (connection->fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
            Read(connection);
          }
        }
      }
      AnswerDue();
    }
  }

  // Answers that went out more than kLate after they fell due, and the
  // latest of them: a server too busy to keep its latency.
  size_t Late() const { return late_.load(std::memory_order_relaxed); }
  double LatestMs() const { return static_cast<double>(latest_.load()) / 1e6; }

  std::vector<Clock::time_point> TakeArrivals() {
    const std::lock_guard lock(mutex_);
    return std::move(arrivals_);
  }

 private:
  timespec* Timeout() {
    if (due_.empty()) return nullptr;
    const auto wait = std::max(due_.front().at - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout_.tv_sec = ns / 1'000'000'000;
    timeout_.tv_nsec = ns % 1'000'000'000;
    return &timeout_;
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
      if (fd < 0) return;
      accepted.fetch_add(1);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto connection = std::make_shared<Connection>();
      connection->fd = fd;
      connections_[fd] = connection;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Reads what one turn of the loop allows, so that a connection sending a
  // big body does not hold up the answers of the others.
  void Read(const std::shared_ptr<Connection>& connection) {
    char buffer[65536];
    for (size_t turn = 0; turn < kTurnBytes;) {
      const ssize_t n = ::read(connection->fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Close(connection);
      if (n < 0) break;
      turn += static_cast<size_t>(n);
      std::string_view bytes(buffer, static_cast<size_t>(n));
      while (!bytes.empty()) bytes = Take(connection, bytes);
    }
  }

  // Takes what `bytes` begin with (body bytes to skip, or a head's), queueing
  // the answer of each request that is whole; returns the rest.
  std::string_view Take(const std::shared_ptr<Connection>& connection, std::string_view bytes) {
    if (connection->skip > 0) {
      const size_t skipped = std::min(connection->skip, bytes.size());
      connection->skip -= skipped;
      if (connection->skip == 0) Arrived(connection, std::string_view(kDone, sizeof kDone - 1));
      return bytes.substr(skipped);
    }
    std::string& pending = connection->pending;
    const size_t before = pending.size();
    pending.append(bytes);
    // Looked for from just before the new bytes: the head may end across reads.
    const size_t end = pending.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end == std::string::npos) return {};
    const size_t head = end + 4;
    const size_t body = BodyLength(std::string_view(pending).substr(0, end + 2));
    const bool get = pending.starts_with("GET ");
    const bool big = get && !big_reply.empty() && pending.starts_with("GET /big/");
    const size_t rest = pending.size() - head;
    pending.clear();
    const std::string_view after = bytes.substr(bytes.size() - rest);
    if (body > 0) {
      connection->skip = body;
      return after;
    }
    Arrived(connection, big   ? std::string_view(big_reply)
                        : get ? std::string_view(kPlaylist, sizeof kPlaylist - 1)
                              : std::string_view(kDone, sizeof kDone - 1));
    return after;
  }

  // A whole request, to be answered with `reply` a latency from now.
  void Arrived(const std::shared_ptr<Connection>& connection, std::string_view reply) {
    const auto now = Clock::now();
    {
      const std::lock_guard lock(mutex_);
      arrivals_.push_back(now);
    }
    if (Refuse(now)) reply = std::string_view(kSlowDown, sizeof kSlowDown - 1);
    due_.push_back({now + latency, connection, reply});
  }

  void AnswerDue() {
    const auto now = Clock::now();
    while (!due_.empty() && due_.front().at <= now) {
      const auto late = now - due_.front().at;
      if (late > kLate) {
        late_.fetch_add(1, std::memory_order_relaxed);
        const int64_t ns = std::chrono::nanoseconds(late).count();
        if (ns > latest_.load(std::memory_order_relaxed)) {
          latest_.store(ns, std::memory_order_relaxed);
        }
      }
      if (const auto connection = due_.front().connection.lock();
          connection && connection->fd >= 0) {
        connection->unsent.push_back(due_.front().reply);
        Flush(connection);
      }
      due_.pop_front();
    }
  }

  // Writes what one turn of the loop allows; the rest goes when the socket
  // and the other connections let it.
  void Flush(const std::shared_ptr<Connection>& connection) {
    auto& unsent = connection->unsent;
    for (size_t turn = 0; !unsent.empty() && turn < kTurnBytes;) {
      const std::string_view reply = unsent.front().substr(connection->sent);
      const ssize_t n =
          ::write(connection->fd, reply.data(), std::min(reply.size(), kTurnBytes - turn));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Close(connection);
      if (n < 0) break;
      turn += static_cast<size_t>(n);
      connection->sent += static_cast<size_t>(n);
      if (static_cast<size_t>(n) == reply.size()) {
        unsent.pop_front();
        connection->sent = 0;
      }
    }
    if (connection->want_out == !unsent.empty()) return;
    connection->want_out = !unsent.empty();
    epoll_event event{};
    event.events = connection->want_out ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
    event.data.fd = connection->fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection->fd, &event);
  }

  void Close(const std::shared_ptr<Connection>& connection) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd, nullptr);
    ::close(connection->fd);
    connections_.erase(connection->fd);
    connection->fd = -1;
  }

  const int listener_;
  const int epoll_;
  std::unordered_map<int, std::shared_ptr<Connection>> connections_;
  std::deque<Due> due_;  // in the order they fall due: one latency for all
  timespec timeout_{};
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<size_t> late_{0};
  std::atomic<int64_t> latest_{0};
};

// A listening socket on `port` (0: any), shared with other listeners.
int Listen(uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  // The port may still be held by a closed connection of an earlier run.
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  port = ntohs(address.sin_port);
  return listener;
}

// The answer to big/ keys: the whole of `path`, read once at start.
bool ReadBigReply(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  std::string body;
  char chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) body.append(chunk, n);
  std::fclose(file);
  big_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  return true;
}

// What the loops saw, once standard input has ended.
void PrintFigures(const std::vector<std::unique_ptr<Loop>>& loops) {
  std::vector<Clock::time_point> at;
  for (auto& loop : loops) {
    const std::vector<Clock::time_point> some = loop->TakeArrivals();
    at.insert(at.end(), some.begin(), some.end());
  }
  std::sort(at.begin(), at.end());
  size_t most = 0;
  for (size_t first = 0, last = 0; last < at.size(); ++last) {
    while (at[last] - at[first] >= std::chrono::seconds(1)) ++first;
    most = std::max(most, last - first + 1);
  }
  const double span =
      at.size() < 2 ? 0 : std::chrono::duration<double>(at.back() - at.front()).count();
  std::printf(
      "requests %zu, busiest second %zu, span %.3f s, mean %.1f requests/s, %d connections\n",
      at.size(), most, span, span > 0 ? static_cast<double>(at.size() - 1) / span : 0.0,
      accepted.load());
  size_t late = 0;
  double latest = 0;
  for (auto& loop : loops) {
    late += loop->Late();
    latest = std::max(latest, loop->LatestMs());
  }
  std::printf("answers late by over %lld ms: %zu, the latest by %.1f ms\n",
              static_cast<long long>(kLate.count()), late, latest);
  if (refuse_at > 0) {
    std::printf(
        "refused %zu of %zu (%.1f %%), served at most %zu a second\n", refused, at.size(),
        at.empty() ? 0.0 : 100.0 * static_cast<double>(refused) / static_cast<double>(at.size()),
        refuse_at);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) latency = std::chrono::milliseconds(std::atoi(argv[1]));
  const int threads = std::max(argc > 2 ? std::atoi(argv[2]) : 4, 1);
  if (argc > 3 && std::string_view(argv[3]) != "-" && !ReadBigReply(argv[3])) return 1;
  if (argc > 4) refuse_at = static_cast<size_t>(std::max(std::atoi(argv[4]), 0));
  // The table of open files grows to hold the connections before any thread
  // starts: grown as they come, with threads, each doubling would stall
  // every accept() for the kernel to retire the old table.
  platform::ReserveOpenFiles(65536);
  uint16_t port = 0;
  std::vector<std::unique_ptr<Loop>> loops;
  for (int i = 0; i < threads; ++i) loops.push_back(std::make_unique<Loop>(Listen(port)));
  for (auto& loop : loops) std::thread([&loop] { loop->Run(); }).detach();
  std::cout << "port " << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }

  PrintFigures(loops);
  std::fflush(stdout);
  ::_exit(0);  // the loops are still waiting
}
