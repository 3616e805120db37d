// Photo uploads: by an administrator, and by photographers with event code and e-mail.
#include "http/http_error.h"
#include "http/response.h"
#include "photo_ingest.h"
#include "responses.h"
#include "routes/routes.h"
#include "routes/validation.h"
#include "storage/store_selection.h"

namespace orlune::routes {
namespace {

// The two form values a photographer sends to prove which event they upload to.
struct PhotographerCredentials {
  std::string event_code;
  std::string email;
};

// Both fields are required; values come back in the order asked, so index 0 is event_code and
// index 1 is email.
PhotographerCredentials read_credentials(const http::Request& request) {
  const auto values = required_form_values(request, {"event_code", "email"});
  return {values[0], values[1]};
}

// Uses any_file so a nameless part is accepted; a missing part raises a validation error naming
// the field.
const http::UploadedFile& required_file(const http::Request& request, const char* name) {
  // A part sent without a file name still counts as a file (stored as "photo.jpg").
  const http::UploadedFile* file = request.form().any_file(name);
  if (!file) throw http::ValidationError({missing_field(name)});
  return *file;
}

}  // namespace

void add_ingest_routes(http::Router& router, const Settings& settings, const AdminAuth& auth) {
  // Admin upload: authorisation, then the file, then the event (404). photographer_id is optional;
  // when given it must match a record (400 otherwise) and its name is attached to the photo.
  router.post("/api/events/{event_id}/images", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    const http::UploadedFile& file = required_file(request, "file");
    DataStore& store = get_data_store();
    const auto event = store.get_event(request.param("event_id"));
    if (!event) throw http::HttpError(404, "Event not found");
    std::optional<std::string> photographer_id = request.form().get("photographer_id");
    std::optional<std::string> photographer_name;
    if (photographer_id) {
      const auto photographer = store.get_photographer(*photographer_id);
      if (!photographer) throw http::HttpError(400, "Unknown photographer");
      photographer_name = json_string(*photographer, "name");
    }
    // false means derivatives are not skipped, unlike the fast photographer route.
    return http::Response::json(store_event_image(store, *event, to_photo_upload(file), photographer_id,
                                                  photographer_name, false, settings));
  });

  // Shared by the validate and list routes: collects, as a JSON array, the filenames this
  // photographer has stored for this event, using the ids read from both records.
  auto filenames_of = [](DataStore& store, const Json& event, const Json& photographer) {
    Json names = Json::array();
    for (const std::string& name :
         store.list_filenames_by_photographer(json_string(event, "id"), json_string(photographer, "id"))) {
      names.push_back(name);
    }
    return names;
  };

  // resolve_photographer_upload turns code and e-mail into the event and photographer records;
  // when it cannot, its error becomes the response. photo_quality falls back to "original" when
  // the event lacks it.
  router.post("/api/photographer/validate-upload", [filenames_of](http::Request& request) {
    const auto credentials = read_credentials(request);
    DataStore& store = get_data_store();
    const auto [event, photographer] = resolve_photographer_upload(store, credentials.event_code, credentials.email);
    return http::Response::json({{"event_id", json_string(event, "id")},
                                 {"event_name", json_string(event, "name")},
                                 {"photographer_id", json_string(photographer, "id")},
                                 {"photographer_name", json_string(photographer, "name")},
                                 {"photo_quality", json_string(event, "photo_quality", "original")},
                                 {"valid", true},
                                 {"uploaded_filenames", filenames_of(store, event, photographer)}});
  });

  // Same resolution as validate-upload, returning only the filenames and their count.
  router.post("/api/photographer/uploaded-filenames", [filenames_of](http::Request& request) {
    const auto credentials = read_credentials(request);
    DataStore& store = get_data_store();
    const auto [event, photographer] = resolve_photographer_upload(store, credentials.event_code, credentials.email);
    const Json names = filenames_of(store, event, photographer);
    return http::Response::json({{"event_id", json_string(event, "id")},
                                 {"photographer_id", json_string(photographer, "id")},
                                 {"filenames", names},
                                 {"count", names.size()}});
  });

  // Credentials are read before files, and files are checked before credentials are resolved, so a
  // request without files fails validation without a store lookup.
  router.post("/api/photographer/upload", [&settings](http::Request& request) {
    const auto credentials = read_credentials(request);
    const auto files = request.form().files("files");
    if (files.empty()) throw http::ValidationError({missing_field("files")});
    DataStore& store = get_data_store();
    const auto [event, photographer] = resolve_photographer_upload(store, credentials.event_code, credentials.email);
    std::vector<const http::UploadedFile*> photos;
    for (const http::UploadedFile* file : files) {
      // Parts are filtered by extension alone; non-image parts are dropped without an error.
      if (is_image_filename(file->filename)) photos.push_back(file);
    }
    // Only when every part was filtered out does the request fail.
    if (photos.empty()) throw http::HttpError(400, "No image files found in the selected folder.");
    Json images = Json::array();
    // Photos are stored one by one; if one throws, those before it have already been passed to
    // store_event_image.
    for (const http::UploadedFile* file : photos) {
      images.push_back(store_event_image(store, event, to_photo_upload(*file), json_string(photographer, "id"),
                                         json_string(photographer, "name"), false, settings));
    }
    return http::Response::json({{"uploaded_count", images.size()}, {"images", images}});
  });

  // Two routes share one handler and differ only in the skip flag passed to store_event_image:
  // false for upload-file, true for upload-file-fast.
  for (const auto& [path, skip_derivatives] :
       {std::pair{"/api/photographer/upload-file", false}, std::pair{"/api/photographer/upload-file-fast", true}}) {
    // The flag is copied into the lambda because the loop's binding does not outlive registration.
    router.post(path, [&settings, skip = skip_derivatives](http::Request& request) {
      const auto credentials = read_credentials(request);
      const http::UploadedFile& file = required_file(request, "file");
      DataStore& store = get_data_store();
      const auto [event, photographer] =
          resolve_photographer_upload(store, credentials.event_code, credentials.email);
      return http::Response::json(store_event_image(store, event, to_photo_upload(file),
                                                    json_string(photographer, "id"),
                                                    json_string(photographer, "name"), skip, settings));
    });
  }
}

}  // namespace orlune::routes
