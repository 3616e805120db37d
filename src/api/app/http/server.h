#pragma once
// The HTTP/1.1 server: Beast + Asio underneath, hidden from route code.
// I/O runs on its own threads; every handler runs on a worker pool.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http/router.h"

namespace orlune::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8000;        // 0 picks a free port (see Server::port)
  std::size_t io_threads = 1;
  std::size_t worker_threads = 4;
  std::size_t max_body_bytes = 256ull * 1024 * 1024;  // larger bodies: 413
  std::size_t max_header_bytes = 16 * 1024;           // larger header blocks: 431
  int read_timeout_seconds = 60;   // a client that stops sending is disconnected
  int idle_timeout_seconds = 75;   // idle keep-alive connections are closed
  std::vector<std::string> cors_origins;  // empty: no cross-origin handling
  int shutdown_grace_seconds = 30;  // how long stop() lets in-flight requests finish
};

class Server {
 public:
  Server(ServerOptions options, Router router);
  ~Server();

  // Binds and listens (throws on failure); after this, port() is the bound port.
  void start();
  // Blocks until stop() or SIGINT/SIGTERM (when install_signal_handlers was called),
  // then shuts down like stop().
  void wait();
  // Stops accepting, closes idle connections, lets in-flight requests finish (up to
  // shutdown_grace_seconds) and joins every thread. Never call it from a route handler.
  void stop();
  void install_signal_handlers();
  unsigned short port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlune::http
