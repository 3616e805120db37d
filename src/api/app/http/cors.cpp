/*
 * Answers CORS preflights and decorates ordinary responses for an exact list of origins. The
 * constructor fixes the list. preflight handles OPTIONS requests that carry both Origin and
 * Access-Control-Request-Method, and decorate adds the allow headers to other responses. Both echo
 * the request's own Origin rather than a wildcard, and they pair it with Allow-Credentials.
 */
#include "http/cors.h"

#include <algorithm>

#include "util/text.h"

namespace orlune::http {
namespace {

constexpr const char* kAllowedMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr const char* kPreflightMaxAge = "600";

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> allowed_origins) {
  for (auto& origin : allowed_origins) {
    // Empty entries and "*" are dropped, so a list holding only those leaves the policy disabled.
    std::string trimmed = trim(origin);
    if (!trimmed.empty() && trimmed != "*") allowed_origins_.push_back(std::move(trimmed));
  }
}

bool CorsPolicy::allows(const std::string& origin) const {
  return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) != allowed_origins_.end();
}

std::optional<Response> CorsPolicy::preflight(const Request& request) const {
  if (!enabled() || request.method != "OPTIONS") return std::nullopt;
  auto origin = request.header("origin");
  // An OPTIONS request without these headers is not treated as a preflight, and std::nullopt is
  // returned.
  if (!origin || !request.header("access-control-request-method")) return std::nullopt;
  if (!allows(*origin)) {
    Response refused = Response::text("Disallowed CORS origin", "text/plain; charset=utf-8", 400);
    // Vary: Origin tells caches that the answer differs per origin, so a refusal is not reused for
    // an allowed origin.
    refused.headers.emplace_back("Vary", "Origin");
    return refused;
  }
  Response response = Response::text("OK", "text/plain; charset=utf-8", 200);
  response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  response.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  response.headers.emplace_back("Access-Control-Allow-Methods", kAllowedMethods);
  if (auto requested = request.header("access-control-request-headers"); requested && !trim(*requested).empty()) {
    // Whatever headers the browser asks for are allowed (trimmed), so any request header passes
    // the preflight.
    response.headers.emplace_back("Access-Control-Allow-Headers", trim(*requested));
  }
  // Browsers may cache this preflight answer for 600 seconds.
  response.headers.emplace_back("Access-Control-Max-Age", kPreflightMaxAge);
  response.headers.emplace_back("Vary", "Origin");
  return response;
}

void CorsPolicy::decorate(const Request& request, Response& response) const {
  if (!enabled()) return;
  auto origin = request.header("origin");
  if (!origin || !allows(*origin)) return;
  response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  response.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  response.headers.emplace_back("Vary", "Origin");
}

}  // namespace orlune::http
