/*
 * Assembles the service's HTTP router and locates the folder of static pages. find_web_directory
 * checks an explicit folder or a fixed list of candidates and returns the first that exists.
 * build_app registers each route group on one router, all sharing one AdminAuth built from the
 * settings. It adds page routes only when a web folder was found, and local-data routes only when
 * settings.serves_local_data() holds, after creating their folders.
 */
#include "app.h"

#include <system_error>

#include "auth/admin_auth.h"
#include "routes/routes.h"

namespace orlune {
namespace fs = std::filesystem;

namespace {
// This resolves the running executable through /proc/self/exe. If that link cannot be read, the
// current working directory is used instead.
fs::path executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
}  // namespace

std::optional<fs::path> find_web_directory(const std::optional<fs::path>& explicit_dir) {
  if (explicit_dir) {
    // An explicit folder that does not exist yields std::nullopt; the candidate list is not tried
    // as a fallback.
    if (is_dir(*explicit_dir)) return fs::absolute(*explicit_dir);
    return std::nullopt;
  }
  const fs::path candidates[] = {
      fs::path(ORLUNE_SOURCE_APP_DIR).parent_path().parent_path() / "web",  // src/web
      fs::path(ORLUNE_SOURCE_APP_DIR).parent_path() / "web",
      executable_dir() / "web",
  };
  for (const fs::path& candidate : candidates) {
    if (is_dir(candidate)) return candidate;
  }
  return std::nullopt;
}

http::Router build_app(const Settings& settings, const std::optional<fs::path>& web_dir) {
  http::Router router;
  const AdminAuth auth(settings);
  routes::add_admin_routes(router, settings, auth);
  routes::add_public_routes(router, settings);
  routes::add_management_routes(router, settings, auth);
  routes::add_event_access_routes(router, settings, auth);
  routes::add_ingest_routes(router, settings, auth);
  routes::add_visitor_routes(router, settings, auth);
  if (web_dir) routes::add_page_routes(router, *web_dir);
  if (settings.serves_local_data()) {
    const fs::path root(settings.local_data_dir);
    for (const char* folder : {"photos", "thumbnails", "photo-thumbnails", "photo-index-images",
                               "photographer-thumbnails", "user-selfies"}) {
      // create_directories leaves existing folders alone and throws filesystem_error if one cannot
      // be created, which aborts building the app.
      fs::create_directories(root / folder);
    }
    routes::add_local_data_routes(router, settings);
  }
  routes::add_openapi_route(router);
  return router;
}

}  // namespace orlune
