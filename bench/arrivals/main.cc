// A download domain of the rate benchmark's own: an HTTP/1.1 server on
// 127.0.0.1 that answers every request with a playlist that needs no change
// and notes when each request arrived. It prints its port, then serves until
// its standard input ends, then prints the figures of the arrivals: how many,
// the most in any one second, and the mean rate from the first to the last.
//
// Usage: unhost_arrivals_bench < control   (bench/rate_bench.sh runs it)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
    "Content-Length: 17\r\n\r\n#EXTM3U\nseg/1.ts\n";

std::mutex mutex;
std::vector<Clock::time_point> arrivals;

// Reads requests (GETs without bodies) off one connection and answers each.
void Serve(int fd) {
  std::string pending;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
      {
        const std::lock_guard lock(mutex);
        arrivals.push_back(Clock::now());
      }
      pending.erase(0, end + 4);
      if (::write(fd, kReply, sizeof kReply - 1) < 0) break;
    }
  }
  ::close(fd);
}

}  // namespace

int main() {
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
  std::cout << "port " << ntohs(address.sin_port) << std::endl;
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(Serve, fd).detach();
    }
  }).detach();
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
  std::printf("requests %zu, busiest second %zu, span %.3f s, mean %.1f requests/s\n", at.size(),
              most, span, span > 0 ? static_cast<double>(at.size() - 1) / span : 0.0);
  std::fflush(stdout);
  ::_exit(0);  // the connection threads are still reading
}
