// A server with a trivial JSON route and a health route, for load tools such as wrk:
//   http_bench_server [port=8088] [io_threads=1] [worker_threads=4] [files_dir]
//   wrk -t2 -c64 -d10s --latency http://127.0.0.1:8088/bench/json
// With files_dir, GET /files/{path} serves the files below it (download throughput).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/server.h"
#include "http/static_files.h"

int main(int argc, char** argv) {
  using namespace orlune::http;
  ServerOptions options;
  options.port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 8088);
  options.io_threads = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 1;
  options.worker_threads = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 4;

  Router router;
  router.get("/api/health", [](Request&) {
    return Response::json({{"status", "ok"}, {"face_mode", "local"}, {"data_mode", "local"}});
  });
  router.get("/bench/json", [](Request&) {
    return Response::json({{"id", "3f1c9a52-7a3e-4bd9-9c1e-2f0b8f7d1a11"}, {"name", "City Run"}, {"image_count", 1200}});
  });

  if (argc > 4) {
    std::string root = argv[4];
    router.get("/files/{path:path}", [root](Request& request) { return serve_static(root, request.param("path")); });
  }

  Server server(options, std::move(router));
  server.install_signal_handlers();
  server.start();
  std::printf("listening on %s:%u (io %zu, workers %zu)\n", options.host.c_str(), server.port(), options.io_threads,
              options.worker_threads);
  std::fflush(stdout);
  server.wait();
  return 0;
}
