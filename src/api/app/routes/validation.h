#pragma once
// Field checks of JSON and form bodies that answer 422 with one entry per problem.
#include <optional>
#include <string>
#include <vector>

#include "http/http_error.h"
#include "http/request.h"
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

// The 422 entry of a required body field that was not sent.
http::ValidationProblem missing_field(const std::string& name);

// The values of required form fields, in the order asked; one 422 lists every field that was
// not sent (an empty value counts as not sent).
std::vector<std::string> required_form_values(const http::Request& request,
                                              std::initializer_list<const char*> names);
std::string required_form_value(const http::Request& request, const char* name);

}  // namespace orlune::routes
