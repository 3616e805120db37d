/*
 * Registers routes that serve HTML pages, static assets, installer downloads and local data files
 * straight from directories on disk. Paths are fixed when the routes are added, but each file is
 * looked up on every request, so files placed or removed later take effect without registering
 * again. Main pages and account pages differ only in how a missing file is answered: a server
 * error for main pages, a 404 for account pages. Installer routes try a list of stored files in
 * order and send the first one present as an attachment.
 */
#include <system_error>

#include "http/http_error.h"
#include "http/response.h"
#include "http/static_files.h"
#include "routes/routes.h"

namespace orlune::routes {
namespace fs = std::filesystem;
namespace {

struct InstallerCandidate {
  const char* stored_name;
  const char* media_type;
};

// Any filesystem error, such as a missing directory or denied access, is reported as false rather
// than thrown.
bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void add_installer(http::Router& router, const fs::path& downloads_dir, const std::string& route,
                   std::vector<InstallerCandidate> candidates) {
  // The directory and the candidate list are copied into the handler, so it does not depend on the
  // caller's vector.
  router.get(route, [downloads_dir, candidates](http::Request&) {
    // The order of the candidates is the order of preference: on the mac routes the disk image is
    // sent when present, otherwise the zip.
    for (const InstallerCandidate& candidate : candidates) {
      const fs::path path = downloads_dir / candidate.stored_name;
      if (regular_file_exists(path)) {
        return http::Response::file(path.string(), candidate.media_type)
            .attachment(candidate.stored_name);
      }
    }
    // The message names the last candidate, the final fallback of the list.
    throw http::HttpError(404, std::string("Download package is not available (") +
                                   candidates.back().stored_name + ")");
  });
}

}  // namespace

void add_page_routes(http::Router& router, const fs::path& web_dir) {
  const std::pair<const char*, const char*> main_pages[] = {
      {"/", "index.html"},
      {"/admin", "admin.html"},
      {"/search", "search.html"},
      {"/photographer", "photographer.html"},
      {"/downloads", "downloads.html"},
  };
  for (const auto& [route, file] : main_pages) {
    const fs::path path = web_dir / file;
    router.get(route, [path](http::Request&) {
      // The main pages are part of the installation: a missing one is a server fault.
      if (!regular_file_exists(path)) throw std::runtime_error("missing page " + path.string());
      return http::Response::file(path.string(), "text/html; charset=utf-8");
    });
  }
  const std::pair<const char*, const char*> account_pages[] = {
      {"/register", "register.html"},
      {"/login", "login.html"},
      {"/profile", "profile.html"},
      {"/my-photos", "my-photos.html"},
  };
  for (const auto& [route, file] : account_pages) {
    const fs::path path = web_dir / file;
    router.get(route, [path](http::Request&) {
      // Missing account pages answer 404 instead of failing the request as a server error.
      if (!regular_file_exists(path)) throw http::HttpError(404, "Page is not available");
      return http::Response::file(path.string(), "text/html; charset=utf-8");
    });
  }

  // Asset paths from /assets/{path:path} are resolved by serve_static against the web directory
  // root.
  const std::string root = web_dir.string();
  router.get("/assets/{path:path}", [root](http::Request& request) {
    return http::serve_static(root, request.param("path"));
  });

  const fs::path downloads = web_dir / "downloads";
  add_installer(router, downloads, "/api/downloads/photographer-uploader",
                {{"Vistrel-PhotographerUpload-Windows.zip", "application/zip"}});
  add_installer(router, downloads, "/api/downloads/photographer-uploader/windows",
                {{"Vistrel-PhotographerUpload-Windows.zip", "application/zip"}});
  add_installer(router, downloads, "/api/downloads/photographer-uploader/mac",
                {{"Vistrel-PhotographerUpload-Mac.dmg", "application/x-apple-diskimage"},
                 {"Vistrel-PhotographerUpload-Mac.zip", "application/zip"}});
  add_installer(router, downloads, "/api/downloads/admin-desktop/windows",
                {{"Vistrel-AdminDesktop-Windows.zip", "application/zip"}});
  add_installer(router, downloads, "/api/downloads/admin-desktop/mac",
                {{"Vistrel-AdminDesktop-Mac.dmg", "application/x-apple-diskimage"},
                 {"Vistrel-AdminDesktop-Mac.zip", "application/zip"}});
}

void add_local_data_routes(http::Router& router, const Settings& settings) {
  // Made absolute once at registration, so a later change of the working directory does not move
  // where files are read from.
  const fs::path root = fs::absolute(settings.local_data_dir);
  const std::pair<const char*, const char*> specific[] = {
      {"/local-data/thumbnails/{path:path}", "thumbnails"},
      {"/local-data/photo-thumbnails/{path:path}", "photo-thumbnails"},
      {"/local-data/photo-index-images/{path:path}", "photo-index-images"},
      {"/local-data/photographer-thumbnails/{path:path}", "photographer-thumbnails"},
  };
  // Each specific folder gets its own route, mapped to the folder of the same name under the root.
  for (const auto& [route, folder] : specific) {
    const std::string dir = (root / folder).string();
    router.get(route, [dir](http::Request& request) {
      return http::serve_static(dir, request.param("path"));
    });
  }
  const std::string photos = (root / "photos").string();
  // Registered after the specific folders. Any other /local-data/... path is read from the photos
  // folder: /local-data/a/b.jpg maps to photos/a/b.jpg.
  router.get("/local-data/{path:path}", [photos](http::Request& request) {
    return http::serve_static(photos, request.param("path"));
  });
}

}  // namespace orlune::routes
