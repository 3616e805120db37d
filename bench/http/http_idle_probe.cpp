// Opens many keep-alive connections that each make one request and then stay idle, and
// measures how fast a new client is served meanwhile:
//   http_idle_probe [port=8088] [idle_connections=500] [samples=200] [path=/api/health]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int connect_to(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("connect failed");
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// Sends one GET and reads the whole answer (Content-Length bodies only).
void round_trip(int fd, const std::string& path) {
  // There is no Connection header, so HTTP/1.1 keep-alive applies and the socket stays usable for
  // later round trips.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("send failed");
  }
  std::string data;
  char buffer[8192];
  while (true) {
    pollfd poller{fd, POLLIN, 0};
    // Each wait for data lasts at most 5 s; a timeout or a poll error throws instead of hanging
    // the probe.
    if (::poll(&poller, 1, 5000) <= 0) throw std::runtime_error("no answer within 5 s");
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    data.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // Searching without the first letter matches both "Content-Length: " and "content-Length: ",
    // and the second search covers the all-lowercase form. The 15 added below is the length of
    // that search text, so the number is read from just after it.
    std::size_t length_at = data.find("ontent-Length: ");
    if (length_at == std::string::npos) length_at = data.find("ontent-length: ");
    std::size_t length = length_at == std::string::npos ? 0 : std::stoul(data.substr(length_at + 15));
    // The response is complete once headers and body are buffered. For example, headers ending at
    // offset 120 with length 30 need 120 + 4 + 30 = 154 bytes.
    if (data.size() >= end + 4 + length) return;
  }
}

// Nearest rank with rounding. For 200 values and p = 0.99, the index is 0.99 × 199 + 0.5 = 197.51,
// which truncates to 197. The vector is taken by value, so sorting leaves the caller's samples in
// their original order.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 8088);
  const int idle_count = argc > 2 ? std::atoi(argv[2]) : 500;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 200;
  const std::string path = argc > 4 ? argv[4] : "/api/health";
  using clock = std::chrono::steady_clock;

  // Each connection is used once and then held without traffic until the end, so the server
  // carries that many idle keep-alive sockets while the samples run.
  std::vector<int> idle;
  auto opened = clock::now();
  for (int i = 0; i < idle_count; ++i) {
    int fd = connect_to(port);
    round_trip(fd, path);
    idle.push_back(fd);
  }
  double open_ms = std::chrono::duration<double, std::milli>(clock::now() - opened).count();
  std::printf("%d keep-alive connections opened and used once in %.1f ms\n", idle_count, open_ms);

  std::vector<double> new_client_ms;
  std::vector<double> reused_ms;
  for (int i = 0; i < samples; ++i) {
    auto start = clock::now();
    int fd = connect_to(port);
    round_trip(fd, path);
    new_client_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    ::close(fd);
    // Sample i reuses idle[i % idle.size()]. With 500 idle connections and 200 samples, only the
    // first 200 are touched again.
    int pick = idle[static_cast<std::size_t>(i) % idle.size()];
    start = clock::now();
    round_trip(pick, path);
    reused_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
  }
  std::printf("new client (connect + request): p50 %.3f ms, p99 %.3f ms, max %.3f ms over %d samples\n",
              percentile(new_client_ms, 0.5), percentile(new_client_ms, 0.99),
              *std::max_element(new_client_ms.begin(), new_client_ms.end()), samples);
  std::printf("request on an idle keep-alive connection: p50 %.3f ms, p99 %.3f ms\n", percentile(reused_ms, 0.5),
              percentile(reused_ms, 0.99));

  // A poll with a zero timeout returns at once; a socket that is readable here has been closed by
  // the server or has unexpected data.
  int still_open = 0;
  for (int fd : idle) {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, 0) == 0) ++still_open;  // nothing to read: not closed by the server
    ::close(fd);
  }
  std::printf("idle connections still open at the end: %d of %d\n", still_open, idle_count);
  return 0;
}
