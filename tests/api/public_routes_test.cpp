/*
 * End-to-end checks of the HTTP service. Each test starts a ServiceProcess with chosen environment
 * settings or command-line flags, and may seed its data directory through LocalDataService or by
 * writing files directly. It then sends requests through HttpClient and checks status codes, JSON
 * bodies and headers. Several tests change storage files after start-up and expect later requests
 * to see the changes. The path-escape cases cover literal and percent-encoded dot segments for
 * both the web assets and the local-data routes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "http_client.h"
#include "service_process.h"
#include "storage/local_data_service.h"
#include "util/json.h"

namespace orlune {
namespace {
namespace fs = std::filesystem;
using testing::HttpClient;
using testing::ServiceProcess;

// Rewrites one collection file the way another process would (whole file, one rename).
void edit_collection(const fs::path& file, const std::function<void(Json&)>& change) {
  // Reads the whole collection as one JSON document, which the change callback then edits in
  // place.
  std::ifstream in(file);
  Json records = Json::parse(in);
  change(records);
  // The new content goes to a sibling temp file that is then renamed over the target, so a reader
  // sees either the old file or the new one, never a partial write.
  const fs::path temp = file.string() + ".edit";
  // The temporary ofstream is flushed and closed at the end of this statement, which is before the
  // rename.
  std::ofstream(temp) << records.dump(2);
  fs::rename(temp, file);
}

void write_file(const fs::path& path, const std::string& content) {
  // Creates any missing parent folders so tests can write nested paths into a fresh data or web
  // directory; binary mode leaves the bytes unchanged.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TEST(PublicRoutes, HealthReportsModesAndSwitches) {
  // FACE_MODE "Local" is echoed back as given. data_mode, face_model and the two index switches
  // are not set here, so their expected values are the defaults.
  ServiceProcess service(testing::Env{{"FACE_MODE", "Local"}, {"BIB_OCR_ENGINE", "tesseract"}});
  const auto health = HttpClient(service.base_url()).get("/api/health");
  ASSERT_EQ(health.status, 200);
  const Json body = health.json();
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["face_mode"], "Local");
  EXPECT_EQ(body["data_mode"], "local");
  EXPECT_EQ(body["face_model"], "buffalo_l");
  EXPECT_EQ(body["bib_ocr_engine"], "tesseract");
  EXPECT_EQ(body["index_on_upload"], false);
  EXPECT_EQ(body["index_use_stored_derivative"], true);

  // In demo face mode the face_model key is left out entirely rather than set to null, and the
  // string "yes" turns INDEX_ON_UPLOAD on.
  ServiceProcess demo(testing::Env{{"FACE_MODE", "demo"}, {"INDEX_ON_UPLOAD", "yes"}});
  const Json demo_body = HttpClient(demo.base_url()).get("/api/health").json();
  EXPECT_FALSE(demo_body.contains("face_model"));
  EXPECT_EQ(demo_body["index_on_upload"], true);
}

TEST(PublicRoutes, EventListFiltersSortsAndResolvesPhotographers) {
  ServiceProcess service(testing::Env{});
  LocalDataService store(service.data_dir());
  // The email is given with spaces and capitals; the event list later expects it trimmed and
  // lower-cased.
  const Json kept = store.create_photographer({"Pat", "555", " Pat@Example.com ", std::nullopt, "Oslo", std::nullopt});
  const Json gone = store.create_photographer({"Gone", "", "gone@example.com", std::nullopt, "", std::nullopt});
  // Dated A links both photographers, so after the second is deleted both ids stay listed but only
  // the survivor is resolved.
  NewEvent dated_a{.name = "Dated A", .face_list_id = "fl-a", .event_code = "00000001",
                   .photographer_ids = {kept["id"].get<std::string>(), gone["id"].get<std::string>()}, .event_date = "2024-05-01"};
  NewEvent dated_b{.name = "Dated B", .face_list_id = "fl-b", .event_code = "00000002",
                   .event_date = "2024-05-01"};
  NewEvent undated{.name = "Undated", .face_list_id = "fl-c", .event_code = "00000003"};
  // An inactive event, which the public list is expected to leave out.
  NewEvent hidden{.name = "Hidden", .face_list_id = "fl-d", .event_code = "00000004", .active = false};
  store.create_event(dated_a);
  store.create_event(dated_b);
  const Json undated_record = store.create_event(undated);
  store.create_event(hidden);
  // The photographer is deleted after the event links it, so the event keeps an id that no longer
  // resolves.
  store.delete_photographer(gone["id"]);
  // Gives the undated event a creation time whose day (2024-06-01) is later than the dated events'
  // date (2024-05-01), so it sorts first. It also removes its active flag.
  edit_collection(service.data_dir() / "events.json", [&](Json& events) {
    for (Json& event : events) {
      if (event["id"] == undated_record["id"]) {
        event["created_at"] = "2024-06-01T08:00:00+00:00";
        event.erase("active");  // a record without the field counts as active
      }
    }
  });

  const auto response = HttpClient(service.base_url()).get("/api/events");
  ASSERT_EQ(response.status, 200);
  const Json events = response.json();
  // Four events were created and the inactive one is excluded, which leaves three.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["name"], "Undated");
  // Equal dates keep the store's order, newest creation first.
  EXPECT_EQ(events[1]["name"], "Dated B");
  EXPECT_EQ(events[2]["name"], "Dated A");
  EXPECT_EQ(events[0]["active"], true);
  // The private access key must not appear in the public listing.
  EXPECT_FALSE(events[0].contains("private_access_key"));
  EXPECT_EQ(events[2]["photographer_ids"].size(), 2u);
  ASSERT_EQ(events[2]["photographers"].size(), 1u);
  EXPECT_EQ(events[2]["photographers"][0]["email"], "pat@example.com");
  // Exact field counts pin the public shape, six per resolved photographer and twenty per event,
  // so adding or removing a field fails here.
  EXPECT_EQ(events[2]["photographers"][0].size(), 6u);
  EXPECT_EQ(events[2].size(), 20u);

  // The deleted photographer no longer appears, and an unset date of birth comes back as an
  // explicit null.
  const Json photographers = HttpClient(service.base_url()).get("/api/photographers").json();
  ASSERT_EQ(photographers.size(), 1u);
  EXPECT_EQ(photographers[0]["name"], "Pat");
  EXPECT_TRUE(photographers[0]["date_of_birth"].is_null());
}

TEST(PublicRoutes, UnknownPathAndWrongMethodAnswerWithDetail) {
  ServiceProcess service(testing::Env{});
  HttpClient client(service.base_url());
  // Unknown paths and unsupported methods both answer with a JSON body that carries a detail text.
  const auto missing = client.get("/api/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["detail"], "Not Found");
  const auto wrong = client.request("DELETE", "/api/health");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.json()["detail"], "Method Not Allowed");
  // The OpenAPI document is served and must list the events route.
  const Json api = client.get("/openapi.json").json();
  EXPECT_EQ(api["info"]["title"], "Orlune");
  EXPECT_EQ(api["info"]["version"], "1.0.0");
  EXPECT_TRUE(api["paths"].contains("/api/events"));
}

TEST(Pages, ServedFromTheWebDirectory) {
  ServiceProcess service(testing::Env{});
  HttpClient client(service.base_url());
  // Each page route must answer 200 with an HTML content type.
  for (const char* page : {"/", "/admin", "/search", "/photographer", "/downloads"}) {
    const auto response = client.get(page);
    EXPECT_EQ(response.status, 200) << page;
    EXPECT_NE(response.header("content-type").value_or("").find("text/html"), std::string::npos);
  }
  const auto css = client.get("/assets/css/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_NE(css.header("content-type").value_or("").find("text/css"), std::string::npos);
  // Dot segments, whether literal, percent-encoded or joined by an encoded slash, must not reach
  // files outside the assets folder; each one gets 404.
  for (const char* escape : {"/assets/../CMakeLists.txt", "/assets/%2e%2e/%2e%2e/CMakeLists.txt",
                             "/assets/css%2f..%2f..%2fapi%2fCMakeLists.txt"}) {
    EXPECT_EQ(client.get(escape).status, 404) << escape;
  }
}

TEST(Pages, InstallerCandidatesAndAccountPages) {
  // Builds a throwaway web directory with the five pages, a login page and one download package,
  // then passes it with --web-dir.
  const fs::path web = testing::make_temp_dir("orlune-web");
  for (const char* page : {"index.html", "admin.html", "search.html", "photographer.html", "downloads.html"}) {
    write_file(web / page, "<!doctype html><title>x</title>");
  }
  write_file(web / "login.html", "<!doctype html><title>login</title>");
  // Only the admin desktop Mac package exists, so the uploader request below fails and its detail
  // names the missing file.
  write_file(web / "downloads" / "Vistrel-AdminDesktop-Mac.zip", "PK-zip");
  ServiceProcess service(testing::Env{}, {"--web-dir", web.string()});
  HttpClient client(service.base_url());

  const auto mac = client.get("/api/downloads/admin-desktop/mac");
  EXPECT_EQ(mac.status, 200);
  EXPECT_EQ(mac.body, "PK-zip");
  EXPECT_EQ(mac.header("content-type"), "application/zip");
  EXPECT_NE(mac.header("content-disposition").value_or("").find("Vistrel-AdminDesktop-Mac.zip"),
            std::string::npos);
  const auto uploader = client.get("/api/downloads/photographer-uploader/mac");
  EXPECT_EQ(uploader.status, 404);
  EXPECT_EQ(uploader.json()["detail"],
            "Download package is not available (Vistrel-PhotographerUpload-Mac.zip)");
  // login.html exists, so /login is served; no profile page was written, so /profile returns the
  // page-missing detail.
  EXPECT_EQ(client.get("/login").status, 200);
  const auto profile = client.get("/profile");
  EXPECT_EQ(profile.status, 404);
  EXPECT_EQ(profile.json()["detail"], "Page is not available");
  fs::remove_all(web);
}

TEST(Pages, NoWebDirectoryMeansNoPages) {
  // With a web directory that does not exist, pages and downloads give 404 while API routes keep
  // working.
  ServiceProcess service(testing::Env{}, {"--web-dir", "/nonexistent/web"});
  HttpClient client(service.base_url());
  EXPECT_EQ(client.get("/").status, 404);
  EXPECT_EQ(client.get("/api/downloads/admin-desktop/windows").status, 404);
  EXPECT_EQ(client.get("/api/health").status, 200);
}

TEST(LocalData, ServesStoredFilesButNotSelfiesOrEscapes) {
  ServiceProcess service(testing::Env{});
  const fs::path data = service.data_dir();
  write_file(data / "photos" / "ev1" / "p1.jpg", "original");
  write_file(data / "photo-thumbnails" / "p1.jpg", "thumb");
  write_file(data / "photo-index-images" / "p1.jpg", "index");
  write_file(data / "thumbnails" / "ev1.jpg", "card");
  // Selfies and watermarks are stored alongside the other files but must not be reachable.
  write_file(data / "user-selfies" / "u_1.jpg", "selfie");
  write_file(data / "watermarks" / "ev1_portrait.png", "mark");
  HttpClient client(service.base_url());
  const std::pair<const char*, const char*> served[] = {
      {"/local-data/ev1/p1.jpg", "original"},
      {"/local-data/photo-thumbnails/p1.jpg", "thumb"},
      {"/local-data/photo-index-images/p1.jpg", "index"},
      {"/local-data/thumbnails/ev1.jpg", "card"}};
  for (const auto& [path, body] : served) {
    const auto response = client.get(path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, body) << path;
  }
  // Direct requests, a literal parent segment and encoded parent segments or slashes all aim at
  // the selfie or watermark files, and each must give 404.
  for (const char* refused : {"/local-data/user-selfies/u_1.jpg", "/local-data/watermarks/ev1_portrait.png",
                              "/local-data/../user-selfies/u_1.jpg",
                              "/local-data/ev1/%2e%2e/%2e%2e/user-selfies/u_1.jpg",
                              "/local-data/photo-thumbnails/..%2f..%2fuser-selfies%2fu_1.jpg"}) {
    EXPECT_EQ(client.get(refused).status, 404) << refused;
  }
}

TEST(LocalData, NotServedOutsideLocalMode) {
  // With a non-local data mode the /local-data route is not served, even though the file exists on
  // disk.
  ServiceProcess service(testing::Env{{"DATA_MODE", "cosmos"}});
  write_file(service.data_dir() / "photos" / "ev1" / "p1.jpg", "original");
  EXPECT_EQ(HttpClient(service.base_url()).get("/local-data/ev1/p1.jpg").status, 404);
}

TEST(Startup, BadSettingStopsTheServiceWithItsName) {
  // The constructor throws when the service fails to start because a setting is not numeric.
  EXPECT_THROW(ServiceProcess(testing::Env{{"MAX_CANDIDATES", "lots"}}), std::runtime_error);
  // The service is started again to read the message, which must contain the setting name in lower
  // case and the rejected value.
  try {
    ServiceProcess service(testing::Env{{"MAX_CANDIDATES", "lots"}});
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("max_candidates"), std::string::npos) << message;
    EXPECT_NE(message.find("lots"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace orlune
