// The visitor routes of an event: readiness, gallery, downloads, face and bib search.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "download_names.h"
#include "event_gate.h"
#include "http/http_error.h"
#include "http/response.h"
#include "recognition/bib_tokens.h"
#include "recognition/face_match_resolution.h"
#include "recognition/face_service.h"
#include "responses.h"
#include "routes/routes.h"
#include "routes/validation.h"
#include "storage/asset_routing.h"
#include "storage/store_selection.h"
#include "util/stored_zip_writer.h"

namespace orlune::routes {
namespace fs = std::filesystem;
namespace {

// Archive data is streamed to the client in reads of 64 KiB.
constexpr std::size_t kZipStreamChunk = 65536;
// Upper bound on the image ids in one archive request; parse_image_ids rejects longer lists with
// its own message text.
constexpr std::size_t kMaxZipPhotos = 100;

// Rounds part/total to a whole percentage using the current rounding mode, which is
// round-to-nearest by default: 1 of 3 gives 33 and 2 of 3 gives 67. A total of zero or less gives
// 0, so there is no division by zero.
long long ready_pct(long long part, long long total) {
  if (total <= 0) return 0;
  return static_cast<long long>(std::nearbyint(static_cast<double>(part) * 100.0 / static_cast<double>(total)));
}

// Absent or empty query values use the fallback. Anything stoll cannot read completely, such as
// "5x" or out-of-range digits, is a 422 for that query name.
long long query_int(const http::Request& request, const char* name, long long fallback) {
  const auto text = request.query(name);
  if (!text || text->empty()) return fallback;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(*text, &used);
    if (used == text->size()) return value;
  } catch (...) {
  }
  throw http::ValidationError({{{"query", name}, "Input should be a valid integer, unable to parse string as an integer", "int_parsing"}});
}

// A private temporary file for one archive; removed by the owner.
fs::path create_temp_zip() {
  // mkstemps replaces the six X characters while keeping the last 4 characters, the .zip suffix.
  // It creates the file exclusively, so no other request gets the same name.
  std::string pattern = (fs::temp_directory_path() / "orlune-matches-XXXXXX.zip").string();
  const int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) throw std::runtime_error("Cannot create a temporary archive");
  ::close(fd);
  return pattern;
}

// Errors are swallowed, so cleanup never replaces the error being reported.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Checks the download body in order, each failure a 422: it must be an object, image_ids must be
// present and non-null, it must be a list, and it must hold 1 to kMaxZipPhotos items. After that
// every non-string element is reported with its index; for example, ["a", 5] yields a problem at
// body.image_ids.1.
std::vector<std::string> parse_image_ids(const Json& body) {
  std::vector<http::ValidationProblem> problems;
  if (!body.is_object()) {
    throw http::ValidationError({{{"body"}, "Input should be a valid dictionary or object", "model_type"}});
  }
  auto it = body.find("image_ids");
  if (it == body.end() || it->is_null()) {
    throw http::ValidationError({missing_field("image_ids")});
  }
  if (!it->is_array()) {
    throw http::ValidationError({{{"body", "image_ids"}, "Input should be a valid list", "list_type"}});
  }
  if (it->empty()) {
    throw http::ValidationError({{{"body", "image_ids"}, "List should have at least 1 item after validation, not 0", "too_short"}});
  }
  if (it->size() > kMaxZipPhotos) {
    throw http::ValidationError({{{"body", "image_ids"},
                                  "List should have at most 100 items after validation, not " + std::to_string(it->size()),
                                  "too_long"}});
  }
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& id = (*it)[i];
    if (!id.is_string()) {
      problems.push_back({{"body", "image_ids", std::to_string(i)}, "Input should be a valid string", "string_type"});
    } else {
      ids.push_back(id.get<std::string>());
    }
  }
  if (!problems.empty()) throw http::ValidationError(problems);
  return ids;
}

}  // namespace

void add_visitor_routes(http::Router& router, const Settings& settings, const AdminAuth& auth) {
  // Counts come from the event record. Search counts as ready once at least one photo is indexed,
  // and the percentages round as in ready_pct.
  router.get("/api/events/{event_id}/readiness", [&settings, auth](http::Request& request) {
    const Json event = open_event_for_visitor(get_data_store(), request.param("event_id"), request, auth, settings);
    const long long total = event_photo_count(event);
    const long long faces = event_face_indexed_count(event);
    const long long bibs = event_bib_tagged_count(event);
    return http::Response::json({{"event_id", json_string(event, "id")},
                                 {"total_photos", total},
                                 {"face_indexed", faces},
                                 {"bib_tagged", bibs},
                                 {"face_ready_pct", ready_pct(faces, total)},
                                 {"bib_ready_pct", ready_pct(bibs, total)},
                                 {"face_search_ready", total > 0 && faces > 0},
                                 {"bib_search_ready", total > 0 && bibs > 0}});
  });

  router.get("/api/events/{event_id}/images", [&settings, auth](http::Request& request) {
    // Query numbers are parsed before the event is opened, so a malformed page or limit is a 422
    // even for an event the visitor cannot open.
    const long long page_arg = query_int(request, "page", 1);
    const long long limit_arg = query_int(request, "limit", 50);
    DataStore& store = get_data_store();
    const Json event = open_event_for_visitor(store, request.param("event_id"), request, auth, settings);
    // A page below 1 becomes 1, and the limit is clamped to 1..100.
    const long long page = std::max<long long>(page_arg, 1);
    const long long limit = std::clamp<long long>(limit_arg, 1, 100);
    const ImagePage result = store.list_event_images(json_string(event, "id"), page, limit);
    Json items = Json::array();
    for (const Json& image : result.items) items.push_back(to_image_response(image));
    // More pages remain while the items seen so far are fewer than the total: page 2, limit 50,
    // with 50 items out of 120, gives 100 < 120, so true.
    const bool has_more = (page - 1) * limit + static_cast<long long>(result.items.size()) < result.total;
    return http::Response::json(
        {{"items", items}, {"total", result.total}, {"page", page}, {"limit", limit}, {"has_more", has_more}});
  });

  router.get("/api/events/{event_id}/images/{image_id}/download", [&settings, auth](http::Request& request) {
    DataStore& store = get_data_store();
    const Json event = open_event_for_visitor(store, request.param("event_id"), request, auth, settings);
    const auto image = store.get_event_image(json_string(event, "id"), request.param("image_id"));
    if (!image) throw http::HttpError(404, "Image not found");
    std::string filename = json_string(*image, "filename");
    if (filename.empty()) filename = "photo.jpg";
    const std::string blob_url = json_string(*image, "blob_url");
    // When the asset router can issue a signed link, the client gets JSON with that link instead
    // of the bytes. Otherwise the image is streamed through this server.
    AssetRouter assets = process_asset_router();
    if (auto link = assets.create_stored_download_sas_url(blob_url, filename)) {
      // A configured expiry of 0 means 15 minutes. The reported lifetime is never under 60
      // seconds, so 0 reports 900.
      const long long minutes = settings.download_sas_expiry_minutes == 0 ? 15 : settings.download_sas_expiry_minutes;
      return http::Response::json({{"download_url", *link},
                                   {"expires_in_seconds", std::max<long long>(60, minutes * 60)},
                                   {"filename", filename}});
    }
    // Only a NotFoundError raised while opening the stored image's chunk source is mapped to 404
    // here.
    ChunkGenerator chunks;
    try {
      chunks = assets.iter_stored_image_chunks(blob_url);
    } catch (const NotFoundError&) {
      throw http::HttpError(404, "Image not found");
    }
    // There is no close hook, since no temporary file is involved.
    return http::Response::stream({std::move(chunks), nullptr}, http::content_type_for(filename))
        .attachment(filename);
  });

  router.post("/api/events/{event_id}/matches/download", [&settings, auth](http::Request& request) {
    // The body is validated before any access check, so a malformed list is a 422 whatever the
    // event.
    const std::vector<std::string> requested = parse_image_ids(request.json());
    DataStore& store = get_data_store();
    const Json event = open_event_for_visitor(store, request.param("event_id"), request, auth, settings);
    const std::string event_id = json_string(event, "id");
    AssetRouter assets = process_asset_router();

    std::vector<std::string> ids;
    std::set<std::string> seen;
    // Duplicate ids are dropped, keeping first-seen order, so each photo appears once in the
    // archive.
    for (const std::string& id : requested) {
      if (seen.insert(id).second) ids.push_back(id);
    }
    const fs::path archive = create_temp_zip();
    std::size_t written = 0;
    // Ids of missing images are skipped instead of failing the request. Any exception while
    // writing deletes the partial archive and rethrows.
    try {
      StoredZipWriter zip(archive);
      for (const std::string& id : ids) {
        const auto image = store.get_event_image(event_id, id);
        if (!image) continue;
        // The first 8 characters of the id keep photos with the same file name apart: id
        // 1a2b3c4d5e with a cleaned name race.jpg gives 1a2b3c4d_race.jpg. A shorter id is used
        // whole.
        const std::string entry =
            id.substr(0, 8) + "_" + clean_photo_filename(json_optional_string(*image, "filename"));
        std::string bytes;
        try {
          bytes = assets.read_stored_image_bytes(json_string(*image, "blob_url"));
        } catch (const std::exception&) {
          continue;  // a photo that can no longer be read is left out
        }
        zip.add(entry, bytes);
        ++written;
      }
      zip.finish();
    } catch (...) {
      remove_quietly(archive);
      throw;
    }
    // When every id pointed to a missing or unreadable photo, the archive is empty; it is deleted
    // and answered with 404.
    if (written == 0) {
      remove_quietly(archive);
      throw http::HttpError(404, "No photos could be downloaded");
    }
    // The stream is shared by the read and close callbacks, which outlive this handler.
    auto file = std::make_shared<std::ifstream>(archive, std::ios::binary);
    if (!*file) {
      remove_quietly(archive);
      throw std::runtime_error("Cannot reopen the archive");
    }
    http::StreamBody body;
    // Each call reads up to 64 KiB. The last short read is trimmed to the bytes actually read, and
    // a read of zero bytes ends the stream.
    body.next = [file]() -> std::optional<std::string> {
      std::string chunk(kZipStreamChunk, '\0');
      file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = file->gcount();
      if (got <= 0) return std::nullopt;
      chunk.resize(static_cast<std::size_t>(got));
      return chunk;
    };
    // Closing the response closes the stream and deletes the temporary archive, so the file exists
    // only while the response is alive.
    body.on_close = [file, archive]() {
      file->close();
      remove_quietly(archive);
    };
    return http::Response::stream(std::move(body), "application/zip")
        .attachment(clean_event_name(json_optional_string(event, "name")) + "-matches.zip");
  });

  router.post("/api/events/{event_id}/search", [&settings, auth](http::Request& request) {
    const http::UploadedFile* selfie = request.form().file("file");
    // A missing upload is a 422 before the event lookup. An empty upload is a 400, but only after
    // access to the event has been checked.
    if (!selfie) throw http::ValidationError({missing_field("file")});
    DataStore& store = get_data_store();
    const Json event = open_event_for_visitor(store, request.param("event_id"), request, auth, settings);
    if (selfie->data.empty()) throw http::HttpError(400, "Empty file");
    std::vector<FaceMatch> matches;
    // Any failure of the face service becomes a 502 carrying its message.
    try {
      matches = get_face_service().find_matches(json_string(event, "face_list_id"), selfie->data);
    } catch (const std::exception& error) {
      throw http::HttpError(502, std::string("Face search failed: ") + error.what());
    }
    Json body = {{"event_id", json_string(event, "id")},
                 {"event_name", json_string(event, "name")},
                 {"query_face_detected", !matches.empty()},
                 {"matches", Json::array()}};
    // With no matches, query_face_detected is false and the empty list is returned.
    if (matches.empty()) return http::Response::json(body);

    std::unordered_map<std::string, double> score_of;
    std::vector<std::string> face_ids;
    for (const FaceMatch& match : matches) {
      // A face id that appears twice keeps the score of its last match.
      score_of[match.face_id] = match.score;
      face_ids.push_back(match.face_id);
    }
    std::vector<Json> results;
    std::set<std::string> seen;
    for (const Json& image : get_images_for_face_matches(store, event, face_ids)) {
      const std::string id = json_string(image, "id");
      // An image reached through several matched faces is listed once.
      if (!seen.insert(id).second) continue;
      double best = 0.0;
      bool any = false;
      // The confidence is the highest score among the image's faces that matched. An image with
      // none of them gets 0.0.
      if (auto faces = image.find("persisted_face_ids"); faces != image.end() && faces->is_array()) {
        for (const Json& face : *faces) {
          if (!face.is_string()) continue;
          auto hit = score_of.find(face.get<std::string>());
          if (hit != score_of.end() && (!any || hit->second > best)) {
            best = hit->second;
            any = true;
          }
        }
      }
      Json result = to_match_result(image, event);
      // Rounded to four decimals: 0.87654 becomes 0.8765.
      result["confidence"] = std::round(best * 10000.0) / 10000.0;
      results.push_back(std::move(result));
    }
    // Highest confidence first; ties keep the order returned by get_images_for_face_matches.
    std::stable_sort(results.begin(), results.end(), [](const Json& a, const Json& b) {
      return a["confidence"].get<double>() > b["confidence"].get<double>();
    });
    for (Json& result : results) body["matches"].push_back(std::move(result));
    return http::Response::json(body);
  });

  router.post("/api/events/{event_id}/search/bib", [&settings, auth](http::Request& request) {
    // The bib field is checked first (422), then access to the event, then whether bib search is
    // enabled (403).
    const std::string submitted = required_form_value(request, "bib_number");
    DataStore& store = get_data_store();
    const Json event = open_event_for_visitor(store, request.param("event_id"), request, auth, settings);
    if (!json_truthy(event, "bib_search_enabled")) {
      throw http::HttpError(403, "Bib search is not enabled for this event");
    }
    // The normalized bib is used for the lookup and is also echoed in every result and in the
    // response.
    const std::string bib = normalize_bib(submitted);
    // A bib that normalizes to an empty string is rejected.
    if (bib.empty()) throw http::HttpError(400, "Enter a valid bib number");
    Json matches = Json::array();
    std::set<std::string> seen;
    for (const Json& image : store.get_images_by_bib_number(json_string(event, "id"), bib)) {
      // Images sharing a blob_url are the same stored photo and are reported once.
      if (!seen.insert(json_string(image, "blob_url")).second) continue;
      Json result = to_match_result(image, event);
      result["bib_number"] = bib;
      matches.push_back(std::move(result));
    }
    return http::Response::json({{"event_id", json_string(event, "id")},
                                 {"event_name", json_string(event, "name")},
                                 {"bib_number", bib},
                                 {"indexed_photos", event_bib_tagged_count(event)},
                                 {"matches", matches}});
  });
}

}  // namespace orlune::routes
