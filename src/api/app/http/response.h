#pragma once
// A response as route code builds it: a status, headers and one of three body kinds
// (in memory, a file, or chunks pulled from a generator and sent chunked).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"

namespace orlune::http {

struct FileBody {
  std::string path;
};

// Pulls the next chunk; std::nullopt ends the stream. Called on a worker thread.
// `on_close` runs once when the stream ends or the client goes away (clean-up).
struct StreamBody {
  std::function<std::optional<std::string>()> next;
  std::function<void()> on_close;
};

struct CookieOptions {
  std::optional<long long> max_age;  // seconds
  std::string path = "/";
  bool http_only = true;
  bool secure = false;
  std::string same_site = "Lax";
};

class Response {
 public:
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::string, FileBody, StreamBody> body;

  static Response json(const Json& value, int status = 200);
  static Response text(std::string text, std::string content_type = "text/plain; charset=utf-8",
                       int status = 200);
  static Response error(int status, const std::string& detail);  // {"detail": detail}
  // A file on disk; Content-Type from its extension unless given. 404 when it does not exist.
  static Response file(const std::string& path, std::optional<std::string> content_type = {});
  static Response stream(StreamBody body, std::string content_type);

  Response& header(std::string name, std::string value);
  Response& set_cookie(const std::string& name, const std::string& value,
                       const CookieOptions& options = {});
  Response& delete_cookie(const std::string& name, const std::string& path = "/");
  // Content-Disposition: attachment with a plain and, when needed, an RFC 5987 filename*.
  Response& attachment(const std::string& filename);
};

// Content type of a file name by its extension ("application/octet-stream" when unknown).
std::string content_type_for(const std::string& filename);

}  // namespace orlune::http
