// The benchmarks' own stand-in for the service and its domain, light enough
// that the tool is what is measured: an HTTP/1.1 server on 127.0.0.1, a thread
// for each connection, that answers every POST (a copy, an upload) 200 "{}"
// and every GET with a playlist of one http:// line, each LATENCY ms late, and
// notes when each request arrived. It prints its port, serves until its
// standard input ends, then prints the figures of the arrivals: how many, the
// most in any one second, and the mean rate from the first to the last, and
// how many connections it took.
//
// THREADS threads (default 1100, a connection for each of 1,024 jobs) wait in
// accept() from the start, and the last one waiting makes another before it
// serves: made one by one as connections came, threads would put the making
// of a thousand of them between a thousand jobs and their first answers. (A
// single epoll loop was tried too: at a thousand connections it answers late
// itself.)
//
// Usage: unhost_bench_server [LATENCY_MS [THREADS]] < control
//   (bench/rate_bench.sh and bench/many_jobs_bench.sh run it)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPlaylist[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
    "Content-Length: 29\r\n\r\n#EXTM3U\nhttp://cdn1/seg/1.ts\n";
constexpr char kDone[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

std::chrono::milliseconds latency{0};

std::mutex mutex;
std::vector<Clock::time_point> arrivals;
std::atomic<int> waiting{0};  // threads blocked in accept()
std::atomic<int> accepted{0};

// The Content-Length of a header block, 0 without one.
size_t BodyLength(std::string_view head) {
  for (const std::string_view name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    if (const size_t at = head.find(name); at != std::string_view::npos) {
      return std::strtoul(head.data() + at + name.size(), nullptr, 10);
    }
  }
  return 0;
}

// Reads requests off one connection and answers each.
void Serve(int fd) {
  std::string pending;
  char buffer[65536];
  for (bool open = true; open;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
      const size_t whole = end + 4 + BodyLength(std::string_view(pending).substr(0, end + 2));
      if (pending.size() < whole) break;
      {
        const std::lock_guard lock(mutex);
        arrivals.push_back(Clock::now());
      }
      const bool get = pending.starts_with("GET ");
      pending.erase(0, whole);
      if (latency.count() > 0) std::this_thread::sleep_for(latency);
      const std::string_view reply = get ? std::string_view(kPlaylist, sizeof kPlaylist - 1)
                                         : std::string_view(kDone, sizeof kDone - 1);
      if (::write(fd, reply.data(), reply.size()) < 0) {
        open = false;
        break;
      }
    }
  }
  ::close(fd);
}

void StartAccepter(int listener);

// Takes connections one after another, each served to its end.
void Accept(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    accepted.fetch_add(1);
    // A connection never waits for a thread to be made while others wait.
    if (waiting.fetch_sub(1) == 1) StartAccepter(listener);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd);
    waiting.fetch_add(1);
  }
}

void StartAccepter(int listener) {
  waiting.fetch_add(1);
  std::thread(Accept, listener).detach();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) latency = std::chrono::milliseconds(std::atoi(argv[1]));
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1100;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  for (int i = 0; i < std::max(threads, 1); ++i) StartAccepter(listener);
  std::cout << "port " << ntohs(address.sin_port) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }

  const std::lock_guard lock(mutex);
  std::vector<Clock::time_point> at = arrivals;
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
  std::fflush(stdout);
  ::_exit(0);  // the connection threads are still reading
}
