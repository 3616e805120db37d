#pragma once
// A small blocking HTTP client for tests (libcurl underneath).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orlune::testing {

struct HttpResult {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::optional<std::string> header(const std::string& name) const;
  std::vector<std::string> headers_named(const std::string& name) const;
  Json json() const;
};

struct FormPart {
  std::string name;
  std::string value;                   // text value, or file content
  std::optional<std::string> filename;  // set: a file part
  std::string content_type;
};

class HttpClient {
 public:
  explicit HttpClient(std::string base_url);

  HttpResult request(const std::string& method, const std::string& path,
                     const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  HttpResult get(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return request("GET", path, "", headers);
  }
  HttpResult post_json(const std::string& path, const Json& body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) const;
  HttpResult put_json(const std::string& path, const Json& body,
                      std::vector<std::pair<std::string, std::string>> headers = {}) const;
  HttpResult multipart(const std::string& method, const std::string& path,
                       const std::vector<FormPart>& parts,
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  // Sends a JSON POST and hangs up after `max_bytes` of the answer's body have arrived.
  // Returns the bytes received before hanging up.
  std::size_t post_json_and_hang_up(const std::string& path, const Json& body, std::size_t max_bytes,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
};

}  // namespace orlune::testing
