// Administration of photographers and events, and the public event-code check.
#include <random>

#include "auth/event_access.h"
#include "http/http_error.h"
#include "http/response.h"
#include "imaging/thumbnails.h"
#include "maintenance/assignment_emails.h"
#include "recognition/face_service.h"
#include "responses.h"
#include "routes/routes.h"
#include "routes/validation.h"
#include "storage/asset_routing.h"
#include "storage/store_selection.h"
#include "util/ids.h"
#include "util/text.h"

namespace orlune::routes {
namespace {

// Allowed quality values, compared after trimming and lower-casing.
const char* const VALID_PHOTO_QUALITIES[] = {"1mb", "2mb", "3mb", "original"};

// A file field counts only when it has a name and content.
const http::UploadedFile* given_file(const http::Form& form, const char* name) {
  // Uses file rather than any_file, so an empty file input (no name or no bytes) counts as not
  // sent and keeps any existing image.
  const http::UploadedFile* file = form.file(name);
  return (file && !file->filename.empty() && !file->data.empty()) ? file : nullptr;
}

// Name and email are required; phone and city default to empty, while date_of_birth stays unset
// when absent.
PhotographerFields photographer_fields(const http::Request& request) {
  const http::Form& form = request.form();
  const auto required = required_form_values(request, {"name", "email"});
  PhotographerFields fields;
  fields.name = required[0];
  fields.email = required[1];
  fields.phone = form.get("phone").value_or("");
  fields.date_of_birth = form.get("date_of_birth");
  fields.city = form.get("city").value_or("");
  return fields;
}

// Resizes the upload to a card thumbnail, stores it as JPEG "thumb.jpg" under the photographer id
// and returns the router's URL for it.
std::string card_thumbnail_url_for_photographer(const std::string& photographer_id, const http::UploadedFile& file,
                                                const Settings& settings) {
  const std::string card = generate_card_thumbnail(file.data, settings);
  return process_asset_router().upload_photographer_thumbnail(photographer_id, "thumb.jpg", card, "image/jpeg");
}

// Draws eight-digit zero-padded codes, e.g. 42 becomes "00000042", retrying up to 100 times
// against `existing` before throwing runtime_error.
std::string generate_unique_event_code(const std::set<std::string>& existing) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> draw(0, 99'999'999);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char code[16];
    // The 16-byte buffer holds the eight digits and the terminator with room to spare.
    std::snprintf(code, sizeof code, "%08d", draw(random));
    if (!existing.count(code)) return code;
  }
  throw std::runtime_error("Unable to generate a unique event code");
}

// File pointers point into the request's form and are valid only while that request lives.
struct EventForm {
  std::string name;
  std::string description;
  std::vector<std::string> photographer_ids;
  bool bib_search_enabled = false;
  bool is_private = false;
  bool active = true;
  std::optional<std::string> event_date;
  std::string photo_quality;
  bool watermark_enabled = false;
  const http::UploadedFile* thumbnail = nullptr;
  const http::UploadedFile* watermark_portrait = nullptr;
  const http::UploadedFile* watermark_landscape = nullptr;
};

// Absent fields default to false for the flags except active (true), and to "original" for
// quality.
EventForm read_event_form(const http::Request& request) {
  const http::Form& form = request.form();
  EventForm out;
  out.name = required_form_value(request, "name");
  out.description = form.get("description").value_or("");
  out.photographer_ids = form.get_all("photographer_ids");
  out.bib_search_enabled = parse_form_bool(form.get("bib_search_enabled").value_or("false"));
  out.is_private = parse_form_bool(form.get("is_private").value_or("false"));
  out.active = parse_form_bool(form.get("active").value_or("true"));
  // An absent date is passed as an empty string to the normaliser, which returns an optional
  // result.
  out.event_date = normalize_event_date(form.get("event_date").value_or(""));
  out.photo_quality = form.get("photo_quality").value_or("original");
  out.watermark_enabled = parse_form_bool(form.get("watermark_enabled").value_or("false"));
  out.thumbnail = given_file(form, "thumbnail");
  out.watermark_portrait = given_file(form, "watermark_portrait");
  out.watermark_landscape = given_file(form, "watermark_landscape");
  return out;
}

// Returns the normalised value, e.g. " 2MB " becomes "2mb"; the error echoes the text as
// submitted.
std::string checked_quality(const std::string& submitted) {
  const std::string quality = to_lower(trim(submitted));
  for (const char* valid : VALID_PHOTO_QUALITIES) {
    if (quality == valid) return quality;
  }
  throw http::HttpError(400, "Invalid photo_quality: " + submitted);
}

// Every id must name a stored photographer; the first unknown one aborts with 400.
void check_photographers(DataStore& store, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!store.get_photographer(id)) throw http::HttpError(400, "Unknown photographer: " + id);
  }
}

// Falls back to image/png when the part has no content type.
std::string watermark_content_type(const http::UploadedFile& file) {
  return file.content_type.empty() ? "image/png" : file.content_type;
}

constexpr const char* kWatermarksRequired =
    "Both portrait and landscape watermark images are required when watermark is enabled.";

}  // namespace

void add_management_routes(http::Router& router, const Settings& settings, const AdminAuth& auth) {
  // The email conflict is checked before creation; the thumbnail is uploaded after it because its
  // storage path uses the new id, then a second update writes the URL, carrying the email as
  // stored in the record.
  router.post("/api/photographers", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    PhotographerFields fields = photographer_fields(request);
    DataStore& store = get_data_store();
    if (store.get_photographer_by_email(fields.email)) {
      throw http::HttpError(409, "A photographer with this email already exists");
    }
    Json record = store.create_photographer(fields);
    if (const http::UploadedFile* thumbnail = given_file(request.form(), "thumbnail")) {
      fields.email = json_string(record, "email");
      fields.thumbnail_url = card_thumbnail_url_for_photographer(json_string(record, "id"), *thumbnail, settings);
      record = store.update_photographer(json_string(record, "id"), fields);
    }
    return http::Response::json(to_photographer_response(record));
  });

  router.put("/api/photographers/{photographer_id}", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    PhotographerFields fields = photographer_fields(request);
    DataStore& store = get_data_store();
    const std::string id = request.param("photographer_id");
    if (!store.get_photographer(id)) throw http::HttpError(404, "Photographer not found");
    // A match counts as a conflict only when the email belongs to another photographer.
    if (auto other = store.get_photographer_by_email(fields.email); other && json_string(*other, "id") != id) {
      throw http::HttpError(409, "A photographer with this email already exists");
    }
    if (const http::UploadedFile* thumbnail = given_file(request.form(), "thumbnail")) {
      fields.thumbnail_url = card_thumbnail_url_for_photographer(id, *thumbnail, settings);
    }
    // The existence check above may be stale by now, so a NotFoundError from the update is also
    // mapped to 404.
    try {
      return http::Response::json(to_photographer_response(store.update_photographer(id, fields)));
    } catch (const NotFoundError&) {
      throw http::HttpError(404, "Photographer not found");
    }
  });

  router.del("/api/photographers/{photographer_id}", [auth](http::Request& request) {
    auth.require_admin(request);
    try {
      get_data_store().delete_photographer(request.param("photographer_id"));
    } catch (const NotFoundError&) {
      throw http::HttpError(404, "Photographer not found");
    }
    return http::Response::json({{"status", "deleted"}});
  });

  // Cheap checks (form, quality, photographers) come before the face list is created, and the face
  // list before any asset upload or store write.
  router.post("/api/events", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    const EventForm form = read_event_form(request);
    DataStore& store = get_data_store();
    const std::string event_id = new_uuid();
    const std::string event_code = generate_unique_event_code(store.existing_event_codes());
    const std::string quality = checked_quality(form.photo_quality);
    check_photographers(store, form.photographer_ids);

    // The face list id is stored on the event, so creation cannot go ahead without it.
    std::string face_list_id;
    try {
      face_list_id = get_face_service().create_event_face_list(event_id, form.name);
    } catch (const std::exception& error) {
      const std::string text = error.what();
      // Error text marking the feature as unsupported becomes a 503 with setup guidance; any other
      // failure becomes a 502 carrying the text.
      if (text.find("UnsupportedFeature") != std::string::npos ||
          to_lower(text).find("facerecognition") != std::string::npos) {
        throw http::HttpError(
            503,
            "Azure Face identification is not approved for this subscription. Set FACE_MODE=local "
            "to match faces with the built-in face engine, FACE_MODE=demo to try the user "
            "interface, or apply for access at https://aka.ms/facerecognition.");
      }
      throw http::HttpError(502, "Face list creation failed: " + text);
    }

    AssetRouter assets = process_asset_router();
    std::optional<std::string> thumbnail_url;
    if (form.thumbnail) {
      thumbnail_url = assets.upload_thumbnail(event_id, "thumb.jpg",
                                              generate_card_thumbnail(form.thumbnail->data, settings), "image/jpeg");
    }
    std::optional<std::string> portrait_url;
    std::optional<std::string> landscape_url;
    // Watermark files are ignored unless watermarking is enabled; when it is, both must upload,
    // and any one given is uploaded before the check can reject the request.
    if (form.watermark_enabled) {
      if (form.watermark_portrait) {
        portrait_url = assets.upload_watermark(event_id, "portrait", form.watermark_portrait->data,
                                               watermark_content_type(*form.watermark_portrait));
      }
      if (form.watermark_landscape) {
        landscape_url = assets.upload_watermark(event_id, "landscape", form.watermark_landscape->data,
                                                watermark_content_type(*form.watermark_landscape));
      }
      if (!portrait_url || !landscape_url) throw http::HttpError(400, kWatermarksRequired);
    }

    NewEvent event;
    event.event_id = event_id;
    event.name = form.name;
    event.description = form.description;
    event.face_list_id = face_list_id;
    event.event_code = event_code;
    event.photographer_ids = form.photographer_ids;
    event.thumbnail_url = thumbnail_url;
    event.bib_search_enabled = form.bib_search_enabled;
    event.event_date = form.event_date;
    event.is_private = form.is_private;
    // An access key is generated only for private events.
    if (form.is_private) event.private_access_key = generate_private_access_key();
    event.photo_quality = quality;
    event.watermark_enabled = form.watermark_enabled;
    event.watermark_portrait_url = portrait_url;
    event.watermark_landscape_url = landscape_url;
    event.active = form.active;
    const Json created = store.create_event(event);
    // An empty previous list makes every assigned photographer count as newly assigned.
    schedule_photographer_assignment_emails(settings, created, {}, form.photographer_ids);
    return http::Response::json(to_event_response(created, store));
  });

  router.put("/api/events/{event_id}", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    const EventForm form = read_event_form(request);
    DataStore& store = get_data_store();
    const std::string event_id = request.param("event_id");
    const std::optional<Json> current = store.get_event(event_id);
    if (!current) throw http::HttpError(404, "Event not found");
    // Earlier assignees are captured before the update so that only newly added photographers are
    // e-mailed afterwards.
    const std::vector<std::string> previous_ids = json_string_list(*current, "photographer_ids");
    const std::string quality = checked_quality(form.photo_quality);
    check_photographers(store, form.photographer_ids);

    AssetRouter assets = process_asset_router();
    EventUpdate update;
    // The thumbnail changes only when a new file is sent.
    if (form.thumbnail) {
      update.thumbnail_url = assets.upload_thumbnail(
          event_id, "thumb.jpg", generate_card_thumbnail(form.thumbnail->data, settings), "image/jpeg");
    }
    if (form.watermark_enabled) {
      if (form.watermark_portrait) {
        update.watermark_portrait_url = assets.upload_watermark(
            event_id, "portrait", form.watermark_portrait->data, watermark_content_type(*form.watermark_portrait));
      }
      if (form.watermark_landscape) {
        update.watermark_landscape_url = assets.upload_watermark(
            event_id, "landscape", form.watermark_landscape->data, watermark_content_type(*form.watermark_landscape));
      }
      // An already stored URL counts, so enabling watermarks with one new file works when the
      // other orientation exists.
      const bool has_portrait = update.watermark_portrait_url || !json_string(*current, "watermark_portrait_url").empty();
      const bool has_landscape = update.watermark_landscape_url || !json_string(*current, "watermark_landscape_url").empty();
      if (!has_portrait || !has_landscape) throw http::HttpError(400, kWatermarksRequired);
    }
    // Events stored without a code get one when edited.
    if (json_string(*current, "event_code").empty()) {
      update.event_code = generate_unique_event_code(store.existing_event_codes());
    }
    // A private event keeps its existing key and gets one only if it has none; making the event
    // public clears the key.
    if (form.is_private) {
      if (json_string(*current, "private_access_key").empty()) {
        update.private_access_key = generate_private_access_key();
      }
    } else {
      update.clear_private_access_key = true;
    }
    update.name = form.name;
    update.description = form.description;
    update.photographer_ids = form.photographer_ids;
    update.bib_search_enabled = form.bib_search_enabled;
    update.is_private = form.is_private;
    update.photo_quality = quality;
    update.watermark_enabled = form.watermark_enabled;
    update.active = form.active;
    update.event_date = form.event_date;
    Json updated;
    try {
      updated = store.update_event(event_id, update);
    } catch (const NotFoundError&) {
      throw http::HttpError(404, "Event not found");
    }
    schedule_photographer_assignment_emails(settings, updated, previous_ids, form.photographer_ids);
    return http::Response::json(to_event_response(updated, store));
  });

  // Public check; the code is trimmed, and an inactive event gets the same 404 as an unknown code.
  router.post("/api/events/validate-code", [](http::Request& request) {
    const std::string code = required_form_value(request, "event_code");
    const auto event = get_data_store().get_event_by_code(trim(code));
    if (!event || !is_event_record_active(*event)) throw http::HttpError(404, "Invalid event code");
    return http::Response::json(
        {{"event_id", json_string(*event, "id")}, {"event_name", json_string(*event, "name")}, {"valid", true}});
  });
}

}  // namespace orlune::routes
