/*
 * Builds the 422 detail list that ValidationError carries.
 */
#include "http/http_error.h"

namespace orlune::http {
namespace {

Json problems_to_detail(const std::vector<ValidationProblem>& problems) {
  Json detail = Json::array();
  for (const auto& problem : problems) {
    Json location = Json::array();
    for (const auto& part : problem.location) location.push_back(part);
    // For example, location {"body","name"}, message "Field required" and type "missing" become
    // {"type":"missing","loc":["body","name"],"msg":"Field required"}.
    detail.push_back({{"type", problem.type}, {"loc", std::move(location)}, {"msg", problem.message}});
  }
  return detail;
}

}  // namespace

// The base class is built from problems before the member initializer moves them, because base
// classes are initialised first.
ValidationError::ValidationError(std::vector<ValidationProblem> problems)
    : HttpError(422, problems_to_detail(problems)), problems_(std::move(problems)) {}

}  // namespace orlune::http
