/*
 * Turns request bodies into values while gathering every problem into a single 422 error.
 * BodyChecker holds a reference to the parsed JSON body, so the body must outlive the checker.
 * Each check returns a value or nullopt and records problems instead of throwing; finish() then
 * throws them all at once. Callers therefore run every check and call finish() before trusting any
 * result. Form fields go through required_form_values, which throws as soon as it has listed every
 * missing name.
 */
#include "routes/validation.h"

#include <cmath>

#include "util/text.h"

namespace orlune::routes {

std::size_t utf8_length(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per code
    // point: "é" is the two bytes C3 A9 and counts 1.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

http::ValidationProblem missing_field(const std::string& name) {
  return {{"body", name}, "Field required", "missing"};
}

std::vector<std::string> required_form_values(const http::Request& request,
                                              std::initializer_list<const char*> names) {
  std::vector<std::string> values;
  std::vector<http::ValidationProblem> problems;
  for (const char* name : names) {
    auto value = request.form().get(name);
    // A missing field still gets an empty placeholder, so the positions of later values stay
    // aligned with their names.
    if (!value) problems.push_back(missing_field(name));
    values.push_back(value.value_or(""));
  }
  if (!problems.empty()) throw http::ValidationError(problems);
  return values;
}

std::string required_form_value(const http::Request& request, const char* name) {
  // Takes the one value of the single-name form; a missing field throws before front() is reached.
  return required_form_values(request, {name}).front();
}

BodyChecker::BodyChecker(const Json& body, std::string where)
    : body_(body), where_(std::move(where)) {
  // A non-object body is recorded once here. Every later check then returns empty without adding
  // more problems.
  if (!body_.is_object()) {
    problems_.push_back({{where_}, "Input should be a valid dictionary or object", "model_type"});
  }
}

void BodyChecker::problem(const std::string& field, std::string message, std::string type) {
  problems_.push_back({{where_, field}, std::move(message), std::move(type)});
}

std::string BodyChecker::required_string(const std::string& field, std::size_t min_length,
                                         std::size_t max_length) {
  if (!body_.is_object()) return {};
  auto it = body_.find(field);
  // An explicit null is treated the same as an absent field.
  if (it == body_.end() || it->is_null()) {
    problems_.push_back(missing_field(field));
    return {};
  }
  if (!it->is_string()) {
    problem(field, "Input should be a valid string", "string_type");
    return {};
  }
  const std::string value = it->get<std::string>();
  const std::size_t length = utf8_length(value);
  if (length < min_length) {
    problem(field, "String should have at least " + std::to_string(min_length) + " character" +
                       (min_length == 1 ? "" : "s"),
            "string_too_short");
  } else if (length > max_length) {
    problem(field, "String should have at most " + std::to_string(max_length) + " characters",
            "string_too_long");
  }
  // The value is returned even when its length was rejected; the recorded problem makes finish()
  // throw.
  return value;
}

std::optional<bool> BodyChecker::optional_bool(const std::string& field) {
  if (!body_.is_object()) return std::nullopt;
  auto it = body_.find(field);
  if (it == body_.end() || it->is_null()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  // Only the integers 0 and 1 are accepted as numbers. 2, or a float such as 1.0, falls through to
  // the type problem.
  if (it->is_number_integer() || it->is_number_unsigned()) {
    const long long v = it->get<long long>();
    if (v == 0 || v == 1) return v == 1;
  }
  if (it->is_string()) {
    // Text is trimmed and lowercased first, so " Yes " gives true.
    const std::string text = to_lower(trim(it->get<std::string>()));
    for (const char* yes : {"1", "true", "t", "yes", "y", "on"}) {
      if (text == yes) return true;
    }
    for (const char* no : {"0", "false", "f", "no", "n", "off"}) {
      if (text == no) return false;
    }
  }
  problem(field, "Input should be a valid boolean", "bool_type");
  return std::nullopt;
}

std::optional<long long> BodyChecker::optional_int(const std::string& field, long long min,
                                                   long long max) {
  if (!body_.is_object()) return std::nullopt;
  auto it = body_.find(field);
  if (it == body_.end() || it->is_null()) return std::nullopt;
  std::optional<long long> value;
  if (it->is_number_integer() || it->is_number_unsigned()) {
    value = it->get<long long>();
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    // Only whole, finite floats are accepted: 3.0 becomes 3 and 3.5 is rejected. The magnitude
    // bound keeps the cast to long long in range.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) value = static_cast<long long>(d);
  } else if (it->is_string()) {
    const std::string text = trim(it->get<std::string>());
    try {
      std::size_t used = 0;
      const long long v = std::stoll(text, &used);
      // stoll must consume the whole trimmed string: "42" passes and "42abc" does not.
      // Out-of-range digits throw, and are caught and treated as invalid.
      if (used == text.size() && !text.empty()) value = v;
    } catch (...) {
    }
  }
  if (!value) {
    problem(field, "Input should be a valid integer", "int_type");
    return std::nullopt;
  }
  // A value outside [min, max] is reported and dropped, so the caller gets nullopt just as for an
  // absent field.
  if (*value < min) {
    problem(field, "Input should be greater than or equal to " + std::to_string(min),
            "greater_than_equal");
    return std::nullopt;
  }
  if (*value > max) {
    problem(field, "Input should be less than or equal to " + std::to_string(max),
            "less_than_equal");
    return std::nullopt;
  }
  return value;
}

void BodyChecker::finish() const {
  if (!problems_.empty()) throw http::ValidationError(problems_);
}

}  // namespace orlune::routes
