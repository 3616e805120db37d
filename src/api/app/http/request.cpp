/*
 * Implements the read accessors of Request. Headers are found by case-insensitive name, and query
 * and path parameters by exact name. Cookies are read from every Cookie header, and bodies can be
 * read as JSON or as a form. The form is parsed on the first form() call and kept in form_, so
 * later calls return it without parsing again. json() parses the body anew on each call.
 */
#include "http/request.h"

#include <stdexcept>

#include "http/http_error.h"
#include "util/text.h"

namespace orlune::http {
namespace {

// The media type of a Content-Type value, lower case, without parameters.
std::string media_type(const std::optional<std::string>& content_type) {
  if (!content_type) return "";
  // Only the part before ';' counts: "Application/JSON; charset=utf-8" gives "application/json".
  return to_lower(trim(std::string_view(*content_type).substr(0, content_type->find(';'))));
}

bool is_json_media_type(const std::string& type) {
  // A missing Content-Type counts as JSON, and so do suffixed types such as
  // application/problem+json.
  return type.empty() || type == "application/json" ||
         (starts_with(type, "application/") && type.size() > 5 && type.ends_with("+json"));
}

}  // namespace

std::optional<std::string> Request::header(const std::string& name) const {
  for (const auto& [key, value] : header_list) {
    // The first header with the name wins; any later duplicates are not seen.
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::query(const std::string& name) const {
  for (const auto& [key, value] : query_params) {
    // Names compare case-sensitively, and the first occurrence wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::cookie(const std::string& name) const {
  // Every Cookie header counts (HTTP/2 proxies may split them); pairs are "; "-separated.
  for (const auto& [key, value] : header_list) {
    if (!iequals(key, "cookie")) continue;
    std::string_view text(value);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(';', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view pair = text.substr(start, end - start);
      start = end + 1;
      std::size_t eq = pair.find('=');
      // A pair without '=' is skipped, not treated as an error.
      if (eq == std::string_view::npos) continue;
      if (trim(pair.substr(0, eq)) != name) continue;
      std::string cookie_value = trim(pair.substr(eq + 1));
      // One pair of surrounding double quotes is removed: in "a=1; sid=\"xyz\"", the cookie sid
      // gives xyz.
      if (cookie_value.size() >= 2 && cookie_value.front() == '"' && cookie_value.back() == '"') {
        cookie_value = cookie_value.substr(1, cookie_value.size() - 2);
      }
      return cookie_value;
    }
  }
  return std::nullopt;
}

const std::string& Request::param(const std::string& name) const {
  auto it = path_params.find(name);
  // An unknown name throws std::out_of_range rather than an HttpError.
  if (it == path_params.end()) throw std::out_of_range("no path parameter named " + name);
  return it->second;
}

Json Request::json() const {
  std::string type = media_type(header("content-type"));
  // The checks run in this order: a wrong media type gives 415, an empty or whitespace-only body
  // gives 422 "missing", and a body that cannot be parsed gives 422 "json_invalid".
  if (!is_json_media_type(type)) {
    throw HttpError(415, "Unsupported Media Type: expected application/json");
  }
  if (trim(body).empty()) {
    throw ValidationError({{{"body"}, "Field required", "missing"}});
  }
  // Parsing without exceptions yields a discarded value on bad input, which the next line checks.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) {
    throw ValidationError({{{"body"}, "JSON decode error", "json_invalid"}});
  }
  return value;
}

const Form& Request::form() const {
  // A parse that threw leaves form_ unset, so the next call parses again and throws again.
  if (form_) return *form_;
  std::string type = media_type(header("content-type"));
  if (type == "application/x-www-form-urlencoded") {
    form_ = parse_urlencoded(body);
  } else if (type == "multipart/form-data") {
    // The header exists here because type is non-empty; its full value is passed so that the
    // boundary parameter can be read.
    form_ = parse_multipart(body, *header("content-type"));
  } else if (type.empty() && body.empty()) {
    form_ = Form{};
  } else {
    throw HttpError(415,
                    "Unsupported Media Type: expected multipart/form-data or "
                    "application/x-www-form-urlencoded");
  }
  return *form_;
}

}  // namespace orlune::http
