#pragma once
// Field checks of JSON and form bodies that answer 422 with one entry per problem.
#include <optional>
#include <string>
#include <vector>

#include "http/http_error.h"
#include "util/json.h"

namespace orlune::routes {

class BodyChecker {
 public:
  explicit BodyChecker(const Json& body, std::string where = "body");

  // A required string of min..max characters (code points).
  std::string required_string(const std::string& field, std::size_t min_length,
                              std::size_t max_length);
  // An optional boolean (null or absent: std::nullopt). Accepts the usual text forms.
  std::optional<bool> optional_bool(const std::string& field);
  // An optional whole number in [min, max] (null or absent: std::nullopt).
  std::optional<long long> optional_int(const std::string& field, long long min, long long max);

  // Throws ValidationError when any check failed.
  void finish() const;

 private:
  void problem(const std::string& field, std::string message, std::string type);
  const Json& body_;
  std::string where_;
  std::vector<http::ValidationProblem> problems_;
};

std::size_t utf8_length(const std::string& text);

}  // namespace orlune::routes
