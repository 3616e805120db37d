#pragma once
// Errors that route code throws to produce an HTTP answer. The server turns them into
// `{"detail": ...}` JSON bodies in one place.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace orlune::http {

class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string detail)
      : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
  // Without this, HttpError(404, "text") would be ambiguous between std::string and Json.
  HttpError(int status, const char* detail) : HttpError(status, std::string(detail)) {}
  HttpError(int status, Json detail)
      : std::runtime_error("http error"), status_(status), detail_(std::move(detail)) {}
  int status() const { return status_; }
  const Json& detail() const { return detail_; }
  // Extra response headers (for example WWW-Authenticate).
  std::vector<std::pair<std::string, std::string>> headers;

 private:
  int status_;
  Json detail_;
};

// One problem of a refused request: where (e.g. {"body", "name"} or {"query", "page"}), what.
struct ValidationProblem {
  std::vector<std::string> location;
  std::string message;
  std::string type = "value_error";
};

// 422 with a `detail` list: [{"type":..., "loc": [...], "msg": ...}, ...].
class ValidationError : public HttpError {
 public:
  explicit ValidationError(std::vector<ValidationProblem> problems);
  const std::vector<ValidationProblem>& problems() const { return problems_; }

 private:
  std::vector<ValidationProblem> problems_;
};

}  // namespace orlune::http
