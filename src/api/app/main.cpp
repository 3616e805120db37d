// The web service: reads its settings, assembles the routes and serves until stopped.
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app.h"
#include "http/server.h"
#include "settings.h"

namespace {

// Large enough for a handful of full-size race photos in one multi-file upload.
constexpr std::size_t kDefaultMaxBodyMiB = 128;

// Writes to stdout; it is used both for --help and after an argument error.
void usage() {
  std::cout << "Usage: orlune-api [--host HOST] [--port PORT] [--workers N] [--web-dir DIR]\n"
               "                  [--max-body-mb N]\n"
               "Settings come from the environment and .env (see README).\n";
}

}  // namespace

int main(int argc, char** argv) {
  orlune::http::ServerOptions options;
  std::optional<std::filesystem::path> web_dir;
  // This built-in default replaces ServerOptions' own limit. ORLUNE_MAX_BODY_MB and then
  // --max-body-mb override it in that order, each given in MiB, so "--max-body-mb 64" yields
  // 64*1024*1024 = 67108864 bytes.
  options.max_body_bytes = kDefaultMaxBodyMiB * 1024 * 1024;
  try {
    if (const char* env = std::getenv("ORLUNE_MAX_BODY_MB")) {
      options.max_body_bytes = std::stoull(env) * 1024 * 1024;
    }
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Takes the next argv entry as this option's value and advances i so the loop skips it. A
      // flag in the last position throws and ends in the usage path.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument("missing value for " + arg);
        return argv[++i];
      };
      if (arg == "--host") options.host = value();
      else if (arg == "--port") options.port = static_cast<unsigned short>(std::stoi(value()));
      else if (arg == "--workers") options.worker_threads = std::stoul(value());
      else if (arg == "--web-dir") web_dir = value();
      else if (arg == "--max-body-mb") options.max_body_bytes = std::stoull(value()) * 1024 * 1024;
      else if (arg == "-h" || arg == "--help") {
        usage();
        return 0;
      } else {
        throw std::invalid_argument("unknown argument " + arg);
      }
    }
  } catch (const std::exception& error) {
    // Unparsable numbers (std::stoi and friends throw invalid_argument or out_of_range), unknown
    // flags and missing values all land here. They exit with status 2 before any settings are
    // read.
    std::cerr << "orlune-api: " << error.what() << "\n";
    usage();
    return 2;
  }

  try {
    const orlune::Settings& settings = orlune::settings();
    options.cors_origins = settings.cors_origins();
    const auto web = orlune::find_web_directory(web_dir);
    if (!web) spdlog::warn("No web directory found: pages and /assets are not served");
    // This is only a warning; the server still starts when both secrets are empty.
    if (settings.admin_api_key.empty() && settings.user_session_secret.empty()) {
      spdlog::warn(
          "Neither USER_SESSION_SECRET nor ADMIN_API_KEY is set: administrator sign-in and "
          "private-event unlocking are unavailable");
    }
    // Handlers are installed first. Then start binds, which makes port() valid, so the log shows
    // the bound port; that differs from options.port when 0 was asked for. wait blocks until stop
    // or a signal.
    orlune::http::Server server(options, orlune::build_app(settings, web));
    server.install_signal_handlers();
    server.start();
    spdlog::info("Orlune listening on http://{}:{} (data mode {})", options.host, server.port(),
                 settings.data_mode);
    server.wait();
    spdlog::info("Stopped");
  } catch (const orlune::SettingsError& error) {
    std::cerr << "orlune-api: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "orlune-api: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
