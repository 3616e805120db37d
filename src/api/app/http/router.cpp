/*
 * Matches requests against routes in registration order. add compiles each pattern into literal,
 * parameter and rest segments. dispatch matches the still-encoded path against each route,
 * decoding one segment at a time. The first route whose path and method both match wins, and a GET
 * route answers HEAD when no route for that path has HEAD. A path that matches only under other
 * methods yields 405 with an Allow header, and no path match yields 404. Handler exceptions become
 * responses: HttpError keeps its status and headers, and anything else is reported to the optional
 * listener and answered with 500.
 */
#include "http/router.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "http/http_error.h"
#include "http/url_codec.h"

namespace orlune::http {
namespace {

struct Segment {
  enum class Kind { literal, parameter, rest } kind;
  std::string text;  // the literal, or the parameter name
};

// Drops one leading slash, then splits on every '/', keeping empty pieces: "/a//b/" gives "a", "",
// "b", "", and "/" gives one empty piece. The views point into the input, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<Segment> compile_pattern(const std::string& pattern) {
  if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("route pattern must start with /: " + pattern);
  std::vector<Segment> segments;
  auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    // Braces must wrap the whole segment, so "x{id}" stays a literal. "{file:path}" becomes a rest
    // segment named "file"; 5 is the length of ":path".
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string_view inner = part.substr(1, part.size() - 2);
      if (inner.ends_with(":path")) {
        // A rest segment swallows all remaining parts, so any segment after it could never match.
        if (i + 1 != parts.size()) throw std::invalid_argument("{name:path} must come last: " + pattern);
        segments.push_back({Segment::Kind::rest, std::string(inner.substr(0, inner.size() - 5))});
      } else {
        segments.push_back({Segment::Kind::parameter, std::string(inner)});
      }
    } else {
      segments.push_back({Segment::Kind::literal, std::string(part)});
    }
  }
  return segments;
}

struct Route {
  std::string method;
  std::string pattern;
  std::vector<Segment> segments;
  Handler handler;

  // Path parameters when the raw (still encoded) path matches, else std::nullopt.
  std::optional<std::map<std::string, std::string>> match(std::string_view raw_path) const {
    auto parts = split_path(raw_path);
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& segment = segments[i];
      if (segment.kind == Segment::Kind::rest) {
        if (i >= parts.size()) return std::nullopt;
        // Everything left, slashes included; an empty rest does not match.
        std::size_t offset = static_cast<std::size_t>(parts[i].data() - raw_path.data());
        std::string value = percent_decode(raw_path.substr(offset));
        if (value.empty()) return std::nullopt;
        params[segment.text] = std::move(value);
        return params;
      }
      // The path has fewer segments than the pattern.
      if (i >= parts.size()) return std::nullopt;
      // Literals are compared after decoding, so "/%61pi" matches the literal "api".
      std::string value = percent_decode(parts[i]);
      if (segment.kind == Segment::Kind::literal) {
        if (value != segment.text) return std::nullopt;
      } else {
        // A parameter is one non-empty segment; an encoded '/' must not smuggle in a second one.
        if (value.empty() || value.find('/') != std::string::npos) return std::nullopt;
        params[segment.text] = std::move(value);
      }
    }
    // Leftover parts reject the match, so /users/{id} does not match /users/7/posts. A trailing
    // slash counts as an extra empty part.
    if (parts.size() != segments.size()) return std::nullopt;
    return params;
  }
};

std::string_view raw_path_of(const Request& request) {
  // Matching uses the raw target so that encoded slashes survive until each segment is decoded.
  // The decoded path is the fallback for a request built without a target. Query and fragment are
  // cut off.
  std::string_view target = request.target.empty() ? std::string_view(request.path) : std::string_view(request.target);
  return target.substr(0, target.find_first_of("?#"));
}

Response error_response(const HttpError& error) {
  // Same body as Response::error, plus every header the error carries.
  Response response = Response::json(Json{{"detail", error.detail()}}, error.status());
  for (const auto& header : error.headers) response.headers.push_back(header);
  return response;
}

}  // namespace

struct Router::Impl {
  std::vector<Route> routes;
  std::function<void(const Request&, const std::string&)> unhandled_listener;

  // Listener exceptions are swallowed, so a failing diagnostic still yields the 500.
  Response internal_error(const Request& request, const std::string& what) const {
    if (unhandled_listener) {
      try {
        unhandled_listener(request, what);
      } catch (...) {
      }
    }
    return Response::error(500, "Internal Server Error");
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
  // compile_pattern throws before anything is stored, so a bad pattern leaves the route list
  // unchanged. Duplicates are kept, and the first one registered wins in dispatch.
  impl_->routes.push_back(Route{method, pattern, compile_pattern(pattern), std::move(handler)});
}

Response Router::dispatch(Request& request) const {
  try {
    std::string_view raw_path = raw_path_of(request);
    std::vector<std::string> allowed;
    const Route* fallback_get = nullptr;  // a GET route that also answers HEAD
    std::map<std::string, std::string> fallback_params;
    // An exact method match returns at once, even after earlier routes matched the path under
    // other methods.
    for (const Route& route : impl_->routes) {
      auto params = route.match(raw_path);
      if (!params) continue;
      if (route.method == request.method) {
        request.path_params = std::move(*params);
        return route.handler(request);
      }
      // Only the first matching GET is remembered. It runs only after the loop has shown that no
      // route for this path is registered for HEAD.
      if (request.method == "HEAD" && route.method == "GET" && !fallback_get) {
        fallback_get = &route;
        fallback_params = std::move(*params);
      }
      allowed.push_back(route.method);
      // A GET route implies HEAD in the Allow list.
      if (route.method == "GET") allowed.push_back("HEAD");
    }
    if (fallback_get) {
      request.path_params = std::move(fallback_params);
      return fallback_get->handler(request);
    }
    if (allowed.empty()) return Response::error(404, "Not Found");
    // Sorted and de-duplicated: GET and POST routes on one path give "Allow: GET, HEAD, POST".
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
    Response response = Response::error(405, "Method Not Allowed");
    response.headers.emplace_back("Allow", allow);
    return response;
  } catch (const HttpError& error) {
    return error_response(error);
  } catch (const std::exception& error) {
    // Any exception that is not an HttpError becomes a 500. Its message reaches only the listener,
    // never the client.
    return impl_->internal_error(request, error.what());
  } catch (...) {
    return impl_->internal_error(request, "unknown exception");
  }
}

void Router::on_unhandled_exception(std::function<void(const Request&, const std::string&)> listener) {
  // Replaces any earlier listener.
  impl_->unhandled_listener = std::move(listener);
}

std::vector<std::pair<std::string, std::string>> Router::routes() const {
  std::vector<std::pair<std::string, std::string>> out;
  // In registration order, duplicates included.
  for (const auto& route : impl_->routes) out.emplace_back(route.method, route.pattern);
  return out;
}

}  // namespace orlune::http
