// What a user does through the HTTP API: create an event and a photographer, upload photos
// as both, search by selfie and bib, page the gallery, download one photo and a ZIP, and
// all of that on a private event with its key.
#include <gtest/gtest.h>

#include <set>

#include "flow_support.h"
#include "service_process.h"

namespace orlune::testing {
namespace {
namespace fs = std::filesystem;

// Matches the ADMIN_API_KEY given to each service process in SetUp.
const std::vector<std::pair<std::string, std::string>> kAdmin = {{"X-Admin-Key", "key-123"}};

class PhotoFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole fixture is skipped without the test photos, before any process is started.
    if (!fs::is_directory(shared_data() / "faces")) GTEST_SKIP() << "no test photos in " << shared_data();
    // Each test gets its own service process with these environment settings.
    service_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{{"ADMIN_API_KEY", "key-123"}, {"FACE_MODE", "local"}});
    client_ = std::make_unique<HttpClient>(service_->base_url());
    // Upload-time indexing is turned on first, so photos are searchable as soon as they are
    // uploaded.
    ASSERT_EQ(client_->put_json("/api/admin/settings", {{"index_on_upload", true}}, kAdmin).status, 200);
  }

  Json create_event(std::vector<FormPart> parts) {
    const auto response = client_->multipart("POST", "/api/events", parts, kAdmin);
    // EXPECT, not ASSERT, so a failed create still returns the error body parsed as JSON.
    EXPECT_EQ(response.status, 200) << response.body;
    return response.json();
  }

  Json upload_as_admin(const std::string& event_id, const std::string& file,
                       const fs::path& folder = shared_data() / "faces") {
    const auto response = client_->multipart("POST", "/api/events/" + event_id + "/images",
                                              {file_part("file", file, read_file(folder / file))}, kAdmin);
    EXPECT_EQ(response.status, 200) << file << ": " << response.body;
    return response.json();
  }

  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(PhotoFlows, PublicEventFromUploadToZip) {
  // The e-mail is stored in mixed case, and later calls in other cases still match it.
  const auto photographer = client_->multipart(
      "POST", "/api/photographers",
      {text_part("name", "Pat Lens"), text_part("email", "Pat@Example.com"), text_part("city", "Oslo"),
       file_part("thumbnail", "me.jpg", read_file(shared_data() / "faces" / "biden.jpg"))},
      kAdmin);
  ASSERT_EQ(photographer.status, 200) << photographer.body;
  const std::string photographer_id = photographer.json()["id"];
  EXPECT_NE(photographer.json()["thumbnail_url"], nullptr);

  // The name's ":" and "/" reappear as "_" in the ZIP file name below.
  const Json event = create_event({text_part("name", "City Run: 10/K"), text_part("event_date", "2026-05-01"),
                                   text_part("photographer_ids", photographer_id),
                                   text_part("bib_search_enabled", "true")});
  const std::string event_id = event["id"];
  EXPECT_EQ(event["event_code"].get<std::string>().size(), 8u);
  EXPECT_EQ(event["photographers"][0]["name"], "Pat Lens");

  std::map<std::string, std::string> id_of;
  for (const char* file : {"obama.jpg", "obama2.jpg", "biden.jpg", "kit_harington_john1.jpeg",
                           "rose_leslie_img1.jpg", "obama_and_biden.jpg"}) {
    const Json image = upload_as_admin(event_id, file);
    EXPECT_EQ(image["indexed_on_upload"], true);
    EXPECT_GE(image["face_count"].get<int>(), 1) << file;
    EXPECT_NE(image["thumbnail_url"], nullptr);
    EXPECT_NE(image["preview_url"], nullptr);
    EXPECT_GT(image["image_width"].get<int>(), 0);
    id_of[file] = image["id"];
  }

  // A photographer uploads with the event code and an e-mail in another letter case.
  const std::string code = event["event_code"];
  const auto valid = client_->multipart("POST", "/api/photographer/validate-upload",
                                        {text_part("event_code", " " + code + " "), text_part("email", "PAT@example.com")});
  ASSERT_EQ(valid.status, 200) << valid.body;
  EXPECT_EQ(valid.json()["photographer_name"], "Pat Lens");
  const auto by_photographer = client_->multipart(
      "POST", "/api/photographer/upload-file",
      {text_part("event_code", code), text_part("email", "pat@example.com"),
       file_part("file", "kit_harington_john2.jpeg", read_file(shared_data() / "faces" / "kit_harington_john2.jpeg"))});
  ASSERT_EQ(by_photographer.status, 200) << by_photographer.body;
  EXPECT_EQ(by_photographer.json()["photographer_name"], "Pat Lens");
  const auto fast = client_->multipart(
      "POST", "/api/photographer/upload-file-fast",
      {text_part("event_code", code), text_part("email", "pat@example.com"),
       file_part("file", "rose_leslie_img2.jpg", read_file(shared_data() / "faces" / "rose_leslie_img2.jpg"))});
  ASSERT_EQ(fast.status, 200) << fast.body;
  EXPECT_EQ(fast.json()["indexed_on_upload"], true);
  // The fast path reports indexed_on_upload but makes no thumbnail and counts no faces.
  EXPECT_EQ(fast.json()["thumbnail_url"], nullptr);
  EXPECT_EQ(fast.json()["face_count"], 0);
  const auto names = client_->multipart("POST", "/api/photographer/uploaded-filenames",
                                        {text_part("event_code", code), text_part("email", "pat@example.com")});
  // Only this photographer's two uploads are listed, not the administrator's six.
  EXPECT_EQ(names.json()["filenames"], Json({"kit_harington_john2.jpeg", "rose_leslie_img2.jpg"}));

  const Json readiness = client_->get("/api/events/" + event_id + "/readiness").json();
  EXPECT_EQ(readiness["total_photos"], 8);
  EXPECT_EQ(readiness["face_indexed"], 7);  // the fast upload is not indexed
  // 7 of 8 photos is 87.5%, reported as 88.
  EXPECT_EQ(readiness["face_ready_pct"], 88);
  EXPECT_EQ(readiness["face_search_ready"], true);

  // Selfie search: another photo of the same person finds exactly that person's photos.
  const auto search = client_->multipart(
      "POST", "/api/events/" + event_id + "/search",
      {file_part("file", "selfie.jpg", read_file(shared_data() / "faces" / "obama3.jpg"))});
  ASSERT_EQ(search.status, 200) << search.body;
  const Json found = search.json();
  EXPECT_EQ(found["query_face_detected"], true);
  std::set<std::string> found_names;
  double previous = 2.0;
  for (const Json& match : found["matches"]) {
    found_names.insert(match["filename"].get<std::string>());
    // previous starts at 2.0 so the first confidence always passes; after that, confidences may
    // only fall.
    EXPECT_LE(match["confidence"].get<double>(), previous);
    previous = match["confidence"].get<double>();
    EXPECT_EQ(match["event_name"], "City Run: 10/K");
  }
  // Exactly the three uploads showing the selfie's person, including the group photo.
  EXPECT_EQ(found_names, (std::set<std::string>{"obama.jpg", "obama2.jpg", "obama_and_biden.jpg"}));

  // A selfie without a face is not an error.
  const auto no_face = client_->multipart("POST", "/api/events/" + event_id + "/search",
                                          {file_part("file", "wall.jpg", noise_jpeg(200, 200))});
  ASSERT_EQ(no_face.status, 200) << no_face.body;
  EXPECT_EQ(no_face.json()["query_face_detected"], false);

  // Gallery pages.
  const Json first = client_->get("/api/events/" + event_id + "/images?page=1&limit=5").json();
  EXPECT_EQ(first["items"].size(), 5u);
  // 6 administrator uploads plus 2 photographer uploads.
  EXPECT_EQ(first["total"], 8);
  EXPECT_EQ(first["has_more"], true);
  EXPECT_EQ(first["items"][0]["filename"], "rose_leslie_img2.jpg");  // newest first
  const Json second = client_->get("/api/events/" + event_id + "/images?page=2&limit=5").json();
  EXPECT_EQ(second["items"].size(), 3u);
  EXPECT_EQ(second["has_more"], false);
  // Page 0 is raised to 1 and limit 500 is cut to 100.
  const Json clamped = client_->get("/api/events/" + event_id + "/images?page=0&limit=500").json();
  EXPECT_EQ(clamped["page"], 1);
  EXPECT_EQ(clamped["limit"], 100);
  // A page that is not a number is refused with 422.
  EXPECT_EQ(client_->get("/api/events/" + event_id + "/images?page=x").status, 422);

  // One photo, streamed with its name.
  const auto single = client_->get("/api/events/" + event_id + "/images/" + id_of["biden.jpg"] + "/download");
  ASSERT_EQ(single.status, 200);
  // The download returns the uploaded bytes unchanged.
  EXPECT_EQ(single.body, read_file(shared_data() / "faces" / "biden.jpg"));
  EXPECT_EQ(single.header("content-type"), "image/jpeg");
  EXPECT_NE(single.header("content-disposition").value_or("").find("biden.jpg"), std::string::npos);
  EXPECT_EQ(client_->get("/api/events/" + event_id + "/images/nope/download").status, 404);

  // The ZIP of the matches: each photo once, stored, under its short id and name.
  Json ids = Json::array();
  for (const char* file : {"obama.jpg", "obama2.jpg", "obama.jpg", "obama.jpg"}) ids.push_back(id_of[file]);
  // Duplicates and an id from no event of this test: the ZIP below holds each real photo once and
  // skips the unknown id.
  ids.push_back("not-in-this-event");
  const auto zip = client_->post_json("/api/events/" + event_id + "/matches/download", {{"image_ids", ids}});
  ASSERT_EQ(zip.status, 200) << zip.body;
  EXPECT_EQ(zip.header("content-type"), "application/zip");
  // "City Run: 10/K" becomes "City Run_ 10_K", then "-matches.zip" is added.
  EXPECT_NE(zip.header("content-disposition").value_or("").find("City Run_ 10_K-matches.zip"), std::string::npos)
      << zip.header("content-disposition").value_or("");
  const auto entries = read_zip(zip.body);
  ASSERT_EQ(entries.size(), 2u);
  // Entry names are the first 8 characters of the image id, "_", then the file name.
  EXPECT_EQ(entries.at(id_of["obama.jpg"].substr(0, 8) + "_obama.jpg"), read_file(shared_data() / "faces" / "obama.jpg"));
  const auto nothing = client_->post_json("/api/events/" + event_id + "/matches/download",
                                          {{"image_ids", {"a", "b"}}});
  // When no requested id is found, the result is 404, not an empty ZIP.
  EXPECT_EQ(nothing.status, 404);
  EXPECT_EQ(nothing.json()["detail"], "No photos could be downloaded");
  Json too_many = Json::array();
  for (int i = 0; i < 101; ++i) too_many.push_back("id" + std::to_string(i));
  // 101 ids exceed the request limit and are refused with 422.
  EXPECT_EQ(client_->post_json("/api/events/" + event_id + "/matches/download", {{"image_ids", too_many}}).status, 422);
}

TEST_F(PhotoFlows, PrivateEventNeedsItsKey) {
  // "yes" counts as true for is_private; the create response does not reveal the key.
  const Json event = create_event({text_part("name", "Secret Trail"), text_part("is_private", "yes")});
  const std::string event_id = event["id"];
  EXPECT_EQ(event["is_private"], true);
  EXPECT_FALSE(event.contains("private_access_key"));
  upload_as_admin(event_id, "kit_harington_john1.jpeg");
  upload_as_admin(event_id, "kit_with_rose.jpg");

  const auto locked = client_->get("/api/events/" + event_id + "/images");
  // Without a token the gallery and the readiness figures are both refused.
  EXPECT_EQ(locked.status, 403);
  EXPECT_EQ(locked.json()["detail"], "Private event \u2014 enter the access key to continue");
  EXPECT_EQ(client_->get("/api/events/" + event_id + "/readiness").status, 403);

  // Only an administrator call hands out the key, by making a new one.
  const std::string key = client_->request("POST", "/api/events/" + event_id + "/regenerate-private-key", "", kAdmin)
                              .json()["private_access_key"];
  const auto unlocked = client_->multipart("POST", "/api/events/" + event_id + "/unlock",
                                           {text_part("access_key", " " + key + " ")});
  ASSERT_EQ(unlocked.status, 200) << unlocked.body;
  const std::string token = unlocked.json()["token"];
  // The token from unlocking is sent in this header on every later request.
  const std::vector<std::pair<std::string, std::string>> with_token = {{"X-Event-Unlock-Token", token}};
  const auto gallery = client_->get("/api/events/" + event_id + "/images", with_token);
  ASSERT_EQ(gallery.status, 200);
  EXPECT_EQ(gallery.json()["total"], 2);
  const auto search = client_->multipart(
      "POST", "/api/events/" + event_id + "/search",
      {file_part("file", "me.jpg", read_file(shared_data() / "faces" / "kit_harington_john2.jpeg"))}, with_token);
  ASSERT_EQ(search.status, 200) << search.body;
  std::set<std::string> found;
  const Json result = search.json();
  for (const Json& match : result["matches"]) found.insert(match["filename"]);
  EXPECT_EQ(found, (std::set<std::string>{"kit_harington_john1.jpeg", "kit_with_rose.jpg"})) << search.body;
  // Administrators need no token.
  EXPECT_EQ(client_->get("/api/events/" + event_id + "/images", kAdmin).status, 200);
}

TEST_F(PhotoFlows, BibSearchFindsLabelledRunners) {
  const fs::path race = shared_data() / "rbnr-set1";
  // Skipped when the race photos are not installed.
  if (!fs::is_directory(race)) GTEST_SKIP() << "no race photos in " << race;
  const Json event = create_event({text_part("name", "Bib Race"), text_part("bib_search_enabled", "true")});
  const std::string event_id = event["id"];
  // Labelled bibs of these photos (labels.tsv).
  const std::vector<std::pair<std::string, std::string>> photos = {
      {"set1_01.JPG", "3638"}, {"set1_02.JPG", "3637"}, {"set1_03.JPG", "3719"}, {"set1_04.JPG", "3719"}};
  for (const auto& [file, bib] : photos) upload_as_admin(event_id, file, race);
  int found = 0;
  for (const auto& [file, bib] : photos) {
    const auto response = client_->multipart("POST", "/api/events/" + event_id + "/search/bib",
                                             {text_part("bib_number", " " + bib.substr(0, 2) + "-" + bib.substr(2) + " ")});
    ASSERT_EQ(response.status, 200) << response.body;
    const Json result = response.json();
    EXPECT_EQ(result["bib_number"], bib);
    // All four uploads are indexed for bib search.
    EXPECT_EQ(result["indexed_photos"], 4);
    for (const Json& match : result["matches"]) {
      EXPECT_EQ(match["bib_number"], bib);
      // Counts a search that finds the photo labelled with that bib; at least 3 of 4 must.
      if (match["filename"] == file) ++found;
    }
  }
  EXPECT_GE(found, 3) << "most labelled bibs should be found";
  const auto junk = client_->multipart("POST", "/api/events/" + event_id + "/search/bib", {text_part("bib_number", "--")});
  // Input with no digits left is refused with 400.
  EXPECT_EQ(junk.status, 400);
  EXPECT_EQ(junk.json()["detail"], "Enter a valid bib number");
}

}  // namespace
}  // namespace orlune::testing
