/*
 * A minimal blocking HTTP/1.1 client for tests, speaking over a TCP socket to the loopback
 * address. fill is the only reader: it waits with poll, then appends whatever recv returns to
 * buffer_. take_line and take consume from the front of that buffer, and read_reply builds one
 * Reply from them, so bytes of a later pipelined reply stay buffered for the next call.
 * format_request, call and multipart_body are free helpers that build request text, run one
 * request on a fresh connection and build form bodies with the fixed boundary.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace orlune::http::testing {

// The name is matched case-insensitively and the first matching header wins, so a repeated header
// only ever shows its first value.
std::optional<std::string> Reply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

TestClient::TestClient(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only the loopback address is dialled; the port is the only thing a test chooses.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
  }
}

TestClient::~TestClient() { close(); }

// Calling close twice is harmless because fd_ is set to -1 after the first call.
void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a socket the server already closed fail with an error instead
    // of raising SIGPIPE in the test process; the loop covers partial sends.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// Waits up to timeout_ms for readable data and throws if none arrives, then appends at most 64
// KiB; it returns false when recv reports end of stream or an error.
bool TestClient::fill(int timeout_ms) {
  pollfd poller{fd_, POLLIN, 0};
  int ready = ::poll(&poller, 1, timeout_ms);
  if (ready == 0) throw std::runtime_error("timed out waiting for the server");
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Returns the next line without its CRLF and removes both from the buffer, reading more only while
// no full line is buffered.
std::string TestClient::take_line(int timeout_ms) {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!fill(timeout_ms)) throw std::runtime_error("connection closed mid-response");
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return line;
}

// Blocks until count bytes are buffered, then removes exactly that many; bytes beyond count stay
// for the next read.
std::string TestClient::take(std::size_t count, int timeout_ms) {
  while (buffer_.size() < count) {
    if (!fill(timeout_ms)) throw std::runtime_error("connection closed mid-body");
  }
  std::string out = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return out;
}

Reply TestClient::read_reply(bool head, int timeout_ms) {
  Reply reply;
  std::string status_line = take_line(timeout_ms);
  // The status code is the three characters after the nine-character "HTTP/1.1 " prefix, e.g.
  // "HTTP/1.1 413 Payload..." gives 413.
  reply.status = std::stoi(status_line.substr(9, 3));
  for (std::string line = take_line(timeout_ms); !line.empty(); line = take_line(timeout_ms)) {
    std::size_t colon = line.find(':');
    // Each header is split at its first colon, so a value that itself holds colons is kept whole;
    // surrounding spaces are trimmed.
    reply.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  // HEAD answers, 1xx, 204 and 304 carry no body, so reading stops after the blank line; this is
  // what lets a 100 Continue be read before the final reply.
  if (head || reply.status < 200 || reply.status == 204 || reply.status == 304) return reply;
  if (auto encoding = reply.header("transfer-encoding"); encoding && iequals(*encoding, "chunked")) {
    reply.chunked = true;
    while (true) {
      // The size line is hex: "4000" gives 16384 bytes.
      std::size_t size = std::stoul(take_line(timeout_ms), nullptr, 16);
      if (size == 0) {
        // Consumes the line that follows the zero-size chunk.
        take_line(timeout_ms);
        break;
      }
      reply.body += take(size, timeout_ms);
      // Consumes the CRLF that ends each chunk's data.
      take_line(timeout_ms);
    }
  } else if (auto length = reply.header("content-length")) {
    reply.body = take(std::stoul(*length), timeout_ms);
  } else {
    // With neither chunked framing nor a length, the body runs until the server closes; a timeout
    // here throws.
    while (fill(timeout_ms)) {
    }
    // The buffer is cleared after the move so it is in a known empty state.
    reply.body = std::move(buffer_);
    buffer_.clear();
  }
  return reply;
}

Reply TestClient::request(const std::string& method, const std::string& target, const HeaderList& headers,
                          const std::string& body) {
  send(format_request(method, target, headers, body));
  // A HEAD request is read as head, so no body is expected even when Content-Length is set.
  return read_reply(method == "HEAD");
}

bool TestClient::wait_for_close(int timeout_ms) {
  try {
    // End of stream gives true; a timeout makes fill throw, which is turned into false.
    while (fill(timeout_ms)) {
    }
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string TestClient::read_some(int timeout_ms) {
  // Returns everything buffered after one fill, including bytes left over from earlier reads; it
  // throws on timeout.
  fill(timeout_ms);
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

std::string format_request(const std::string& method, const std::string& target, const HeaderList& headers,
                           const std::string& body) {
  // A Host header is always sent, since every request line here is HTTP/1.1.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
    has_length = has_length || iequals(name, "content-length") || iequals(name, "transfer-encoding");
  }
  // Content-Length is added unless the caller already framed the body, and always for POST and
  // PUT, so an empty POST sends "Content-Length: 0".
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT")) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

Reply call(unsigned short port, const std::string& method, const std::string& target, const HeaderList& headers,
           const std::string& body) {
  TestClient client(port);
  return client.request(method, target, headers, body);
}

std::string multipart_body(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    // A filename attribute appears only when the optional is set, so an empty filename still marks
    // the part as a file.
    if (part.filename) body += "; filename=\"" + *part.filename + "\"";
    body += "\r\n";
    // The part's Content-Type line is written only when one is given.
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.value + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

}  // namespace orlune::http::testing
