#pragma once
// A deliberately small HTTP/1.1 client over raw sockets, so tests can send exactly the
// bytes they mean (broken bodies, slow headers, dropped connections).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace orlune::http::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;
  HeaderList headers;
  std::string body;
  bool chunked = false;

  std::optional<std::string> header(const std::string& name) const;
  Json json() const { return Json::parse(body); }
};

class TestClient {
 public:
  explicit TestClient(unsigned short port);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void send(const std::string& bytes);
  // Reads one response; `head` for answers to HEAD (no body follows). Throws on timeout or EOF.
  Reply read_reply(bool head = false, int timeout_ms = 5000);
  Reply request(const std::string& method, const std::string& target, const HeaderList& headers = {},
                const std::string& body = "");
  // Reads whatever arrives until the server closes; true when it closed within the time.
  bool wait_for_close(int timeout_ms);
  // Reads up to `count` body bytes that are available within the time (for partial streams).
  std::string read_some(int timeout_ms);
  void close();

 private:
  bool fill(int timeout_ms);  // false on EOF
  std::string take_line(int timeout_ms);
  std::string take(std::size_t count, int timeout_ms);

  int fd_ = -1;
  std::string buffer_;
};

std::string format_request(const std::string& method, const std::string& target, const HeaderList& headers,
                           const std::string& body);

// One request on a fresh connection.
Reply call(unsigned short port, const std::string& method, const std::string& target,
           const HeaderList& headers = {}, const std::string& body = "");

// A multipart/form-data body with the boundary "XyZ"; a part with a filename is a file.
struct Part {
  std::string name;
  std::string value;
  std::optional<std::string> filename;
  std::string content_type;
};
std::string multipart_body(const std::vector<Part>& parts);
constexpr const char* kMultipartType = "multipart/form-data; boundary=XyZ";

}  // namespace orlune::http::testing
