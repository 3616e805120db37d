// Routing, path parameters and the mapping of failures to {"detail": ...} answers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/http_error.h"
#include "http/router.h"

namespace orlune::http {
namespace {

// target may carry a query string; the router is expected to strip it before matching.
Request make_request(const std::string& method, const std::string& target) {
  Request request;
  request.method = method;
  request.target = target;
  return request;
}

// Every handler answers with its route name and the parameters it received.
Router routing_table() {
  // Six routes, two of which share one pattern with GET and PUT. Each handler echoes its name and
  // decoded path_params, so the cases can check decoding exactly.
  Router router;
  auto named = [](std::string name) {
    return [name](Request& request) {
      Json params = Json::object();
      for (const auto& [key, value] : request.path_params) params[key] = value;
      return Response::json({{"route", name}, {"params", params}});
    };
  };
  router.get("/api/health", named("health"));
  router.get("/api/events/{event_id}", named("event"));
  router.put("/api/events/{event_id}", named("event-put"));
  router.get("/api/events/{event_id}/images/{image_id}/download", named("download"));
  router.get("/assets/{path:path}", named("assets"));
  router.get("/", named("root"));
  return router;
}

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  Json expected;  // the handler's answer, or the {"detail": ...} body
};

// Segments are decoded after splitting: %2B becomes '+', not a space, and a segment that decodes
// to '/' is answered with 404. HEAD is served by the GET route. A {path:path} parameter spans
// several segments but not an empty rest. A known path with the wrong method gives 405, not 404.
TEST(Router, MatchesPatternsAndDecodesParameters) {
  Router router = routing_table();
  const std::vector<RouteCase> cases = {
      {"GET", "/api/health", 200, {{"route", "health"}, {"params", Json::object()}}},
      {"GET", "/", 200, {{"route", "root"}, {"params", Json::object()}}},
      {"GET", "/api/events/e1?x=1", 200, {{"route", "event"}, {"params", {{"event_id", "e1"}}}}},
      {"PUT", "/api/events/e1", 200, {{"route", "event-put"}, {"params", {{"event_id", "e1"}}}}},
      {"GET", "/api/events/a%20b%C3%A9", 200, {{"route", "event"}, {"params", {{"event_id", "a b\xC3\xA9"}}}}},
      {"GET", "/api/events/e%2B1", 200, {{"route", "event"}, {"params", {{"event_id", "e+1"}}}}},
      {"GET",
       "/api/events/e1/images/i2/download",
       200,
       {{"route", "download"}, {"params", {{"event_id", "e1"}, {"image_id", "i2"}}}}},
      {"GET", "/assets/css/site%20x.css", 200, {{"route", "assets"}, {"params", {{"path", "css/site x.css"}}}}},
      {"HEAD", "/api/health", 200, {{"route", "health"}, {"params", Json::object()}}},
      // An encoded '/' cannot turn one segment into two.
      {"GET", "/api/events/a%2Fb", 404, {{"detail", "Not Found"}}},
      {"GET", "/api/events/a%2fb/images/i/download", 404, {{"detail", "Not Found"}}},
      {"GET", "/api/events/", 404, {{"detail", "Not Found"}}},
      {"GET", "/api/events", 404, {{"detail", "Not Found"}}},
      {"GET", "/assets/", 404, {{"detail", "Not Found"}}},
      {"GET", "/nowhere", 404, {{"detail", "Not Found"}}},
      {"POST", "/api/health", 405, {{"detail", "Method Not Allowed"}}},
      {"DELETE", "/api/events/e1", 405, {{"detail", "Method Not Allowed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Request request = make_request(c.method, c.target);
    Response response = router.dispatch(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(Json::parse(std::get<std::string>(response.body)), c.expected);
  }
}

// Allow lists every method registered for the matched pattern, including the HEAD implied by GET,
// as "GET, HEAD, PUT".
TEST(Router, MethodNotAllowedListsTheAllowedMethods) {
  Router router = routing_table();
  Request request = make_request("POST", "/api/events/e1");
  Response response = router.dispatch(request);
  ASSERT_EQ(response.status, 405);
  std::string allow;
  for (const auto& [name, value] : response.headers) {
    if (name == "Allow") allow = value;
  }
  EXPECT_EQ(allow, "GET, HEAD, PUT");
}

// An HttpError keeps its status, detail and extra headers. ValidationError entries become {type,
// loc, msg}, and an entry without a type gets "value_error". Any other throw, even a non-exception
// int, becomes a generic 500 whose body does not include the message.
TEST(Router, TurnsFailuresIntoDetailAnswers) {
  Router router;
  router.get("/plain", [](Request&) -> Response { throw HttpError(404, "Event not found"); });
  router.get("/with-header", [](Request&) -> Response {
    HttpError error(401, "Admin authentication required");
    error.headers.emplace_back("WWW-Authenticate", "Bearer");
    throw error;
  });
  router.get("/invalid", [](Request&) -> Response {
    throw ValidationError({{{"body", "name"}, "Field required", "missing"}, {{"query", "page"}, "Not a number"}});
  });
  router.get("/crash", [](Request&) -> Response { throw std::runtime_error("secret database password"); });
  router.get("/crash-int", [](Request&) -> Response { throw 42; });

  struct Case {
    std::string target;
    int status;
    Json body;
  };
  const std::vector<Case> cases = {
      {"/plain", 404, {{"detail", "Event not found"}}},
      {"/with-header", 401, {{"detail", "Admin authentication required"}}},
      {"/invalid",
       422,
       {{"detail",
         {{{"type", "missing"}, {"loc", {"body", "name"}}, {"msg", "Field required"}},
          {{"type", "value_error"}, {"loc", {"query", "page"}}, {"msg", "Not a number"}}}}}},
      {"/crash", 500, {{"detail", "Internal Server Error"}}},
      {"/crash-int", 500, {{"detail", "Internal Server Error"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Request request = make_request("GET", c.target);
    Response response = router.dispatch(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(Json::parse(std::get<std::string>(response.body)), c.body);
  }
  std::vector<std::string> reported;
  // The hook receives the failed request and the exception's what() text; after it is installed,
  // only the std::runtime_error from /crash reaches it.
  router.on_unhandled_exception([&](const Request& failed, const std::string& what) {
    reported.push_back(failed.target + ": " + what);
  });
  Request crashing = make_request("GET", "/crash");
  EXPECT_EQ(router.dispatch(crashing).status, 500);
  Request invalid = make_request("GET", "/invalid");
  router.dispatch(invalid);  // an HttpError is an answer, not a failure
  EXPECT_EQ(reported, (std::vector<std::string>{"/crash: secret database password"}));

  // Headers added to the HttpError before it was thrown must appear on the response.
  Request request = make_request("GET", "/with-header");
  auto headers = router.dispatch(request).headers;
  EXPECT_NE(std::find(headers.begin(), headers.end(), std::pair<std::string, std::string>("WWW-Authenticate", "Bearer")),
            headers.end());
}

// routes() returns method and pattern pairs in registration order, so index 1 is the second
// registration. A pattern without a leading '/', or with a path parameter before further segments,
// throws std::invalid_argument.
TEST(Router, ListsRoutesInRegistrationOrderAndRejectsBadPatterns) {
  Router router = routing_table();
  auto routes = router.routes();
  ASSERT_EQ(routes.size(), 6u);
  EXPECT_EQ(routes[1], (std::pair<std::string, std::string>("GET", "/api/events/{event_id}")));
  EXPECT_THROW(router.get("no-slash", [](Request&) { return Response::text(""); }), std::invalid_argument);
  EXPECT_THROW(router.get("/{rest:path}/more", [](Request&) { return Response::text(""); }), std::invalid_argument);
}

}  // namespace
}  // namespace orlune::http
