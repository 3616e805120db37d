#pragma once
// Cross-origin access for a fixed list of origins: the listed origins may use any
// method and request header and may send credentials; other origins get no CORS headers.
#include <optional>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace orlune::http {

class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> allowed_origins);

  bool enabled() const { return !allowed_origins_.empty(); }
  bool allows(const std::string& origin) const;

  // The answer to a preflight request (OPTIONS with Access-Control-Request-Method), or
  // std::nullopt when the request is not one (or the policy is off).
  std::optional<Response> preflight(const Request& request) const;
  // Adds the CORS headers to an ordinary response when the request's origin is allowed.
  void decorate(const Request& request, Response& response) const;

 private:
  std::vector<std::string> allowed_origins_;
};

}  // namespace orlune::http
