/*
 * Builds an OpenAPI document from the routes already in the router and serves it as one fixed JSON
 * string at /openapi.json. Each registered method and pattern becomes one operation with its path
 * parameters and a generic 200 answer. The document is serialized once, when this function runs,
 * so routes added afterwards are not listed, including /openapi.json itself.
 */
#include <regex>

#include "http/response.h"
#include "routes/routes.h"
#include "util/text.h"

namespace orlune::routes {

void add_openapi_route(http::Router& router) {
  Json paths = Json::object();
  // Catch-all segments such as {path:path} are rewritten to plain {path}, so they read as ordinary
  // string parameters.
  const std::regex catch_all(R"(\{([a-z_]+):path\})");
  const std::regex parameter(R"(\{([a-z_]+)\})");
  for (const auto& [method, pattern] : router.routes()) {
    const std::string path = std::regex_replace(pattern, catch_all, "{$1}");
    Json operation = Json::object();
    // Each run of other characters collapses to one underscore. Example: GET
    // /api/events/{event_id}/images gives get_api_events_event_id_images, and GET / gives get_.
    operation["operationId"] = to_lower(method) + std::regex_replace(path, std::regex("[^A-Za-z0-9]+"), "_");
    Json params = Json::array();
    for (std::sregex_iterator it(path.begin(), path.end(), parameter), end; it != end; ++it) {
      params.push_back({{"name", (*it)[1].str()},
                        {"in", "path"},
                        {"required", true},
                        {"schema", {{"type", "string"}}}});
    }
    if (!params.empty()) operation["parameters"] = params;
    operation["responses"] = {{"200", {{"description", "Successful Response"}}}};
    // Different methods on the same path share one path entry. A repeated method and path
    // overwrites the earlier operation.
    paths[path][to_lower(method)] = operation;
  }
  Json document = {{"openapi", "3.1.0"},
                   {"info", {{"title", "Orlune"}, {"version", "1.0.0"}}},
                   {"paths", paths}};
  const std::string body = document.dump();
  router.get("/openapi.json", [body](http::Request&) {
    return http::Response::text(body, "application/json");
  });
}

}  // namespace orlune::routes
