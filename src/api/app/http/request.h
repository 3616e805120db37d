#pragma once
// A request as route code sees it: no Beast types.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/form.h"
#include "util/json.h"

namespace orlune::http {

class Request {
 public:
  std::string method;  // upper case: "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path without the query
  std::string body;
  std::string remote_address;
  std::vector<std::pair<std::string, std::string>> header_list;  // in arrival order
  std::map<std::string, std::string> path_params;                // filled by the router
  std::vector<std::pair<std::string, std::string>> query_params;  // decoded

  // Case-insensitive header lookup; the first value, or std::nullopt.
  std::optional<std::string> header(const std::string& name) const;
  // The first value of a query parameter, or std::nullopt.
  std::optional<std::string> query(const std::string& name) const;
  // The value of a cookie, or std::nullopt.
  std::optional<std::string> cookie(const std::string& name) const;
  const std::string& param(const std::string& name) const;  // path parameter (must exist)

  // The body as JSON; HttpError 422 when it is not valid JSON (or 415 for a non-JSON type).
  Json json() const;
  // The body as a form (urlencoded or multipart by Content-Type), parsed once and cached.
  const Form& form() const;

 private:
  mutable std::optional<Form> form_;
};

}  // namespace orlune::http
