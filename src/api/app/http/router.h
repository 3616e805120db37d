#pragma once
// Routes by method and path pattern; patterns hold literal segments and `{name}`
// parameters (one segment each) or a trailing `{name:path}` that takes the rest.
// Unknown path: 404 {"detail": "Not Found"}; known path, other method: 405
// {"detail": "Method Not Allowed"}.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace orlune::http {

// Route handlers run on the worker pool and may block.
using Handler = std::function<Response(Request&)>;

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  void add(const std::string& method, const std::string& pattern, Handler handler);
  void get(const std::string& pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
  void post(const std::string& pattern, Handler handler) { add("POST", pattern, std::move(handler)); }
  void put(const std::string& pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }
  void del(const std::string& pattern, Handler handler) { add("DELETE", pattern, std::move(handler)); }

  // Finds the handler, fills request.path_params and runs it; maps HttpError and any
  // other exception (500 {"detail": "Internal Server Error"}) to responses.
  Response dispatch(Request& request) const;

  // (method, pattern) of every route, in registration order (for the API description).
  std::vector<std::pair<std::string, std::string>> routes() const;

  // Called (on the worker thread) with the request and the message of every exception that
  // is not an HttpError, before the 500 answer goes out; for diagnostics. Must not throw.
  void on_unhandled_exception(std::function<void(const Request&, const std::string&)> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlune::http
