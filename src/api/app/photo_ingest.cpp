/*
 * Ingests one uploaded photo for an event. The bytes are first resized to the event's quality,
 * then a thumbnail and an index image are derived and uploaded, and a watermark is stamped on the
 * main image before it is stored. With indexing on, bib numbers and faces are read from the
 * smallest available image. Only after storage and enrolment succeed is the image record created,
 * faces linked to it and the event's image count, storage bytes and indexing counters raised.
 * resolve_photographer_upload checks that a photographer may upload to an event given by code.
 */
#include "photo_ingest.h"

#include <algorithm>

#include "http/http_error.h"
#include "imaging/image_dimensions.h"
#include "imaging/ingest_images.h"
#include "imaging/quality_reduction.h"
#include "imaging/watermark.h"
#include "maintenance/app_settings.h"
#include "recognition/bib_reader.h"
#include "recognition/face_image_index.h"
#include "recognition/face_service.h"
#include "responses.h"
#include "storage/asset_routing.h"
#include "storage/store_selection.h"
#include "util/ids.h"
#include "util/text.h"

namespace orlune {

// Keeps what follows the last '/' or '\\' and drops bytes below 0x20 and DEL before trimming, so
// "dir/\x01a.jpg" becomes "a.jpg".
std::string sanitize_upload_filename(const std::string& name) {
  const auto slash = name.find_last_of("/\\");
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  last.erase(std::remove_if(last.begin(), last.end(),
                            [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
             last.end());
  return trim(last);
}

// An empty filename or content type from the form becomes nullopt, so store_event_image falls back
// to "photo.jpg" and application/octet-stream.
PhotoUpload to_photo_upload(const http::UploadedFile& file) {
  PhotoUpload upload;
  if (!file.filename.empty()) upload.filename = file.filename;
  if (!file.content_type.empty()) upload.content_type = file.content_type;
  upload.data = file.data;
  return upload;
}

// Square images count as portrait because the test is height >= width, so a 1000x1000 photo picks
// watermark_portrait_url. Any failure to read the dimensions or the stored watermark gives no
// watermark rather than failing the upload.
std::optional<std::string> _select_watermark_bytes(const Json& event, const std::string& photo) {
  if (!json_truthy(event, "watermark_enabled")) return std::nullopt;
  ImageSize size;
  try {
    size = get_image_dimensions(photo);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const char* key = size.height >= size.width ? "watermark_portrait_url" : "watermark_landscape_url";
  const std::string url = json_string(event, key);
  if (url.empty()) return std::nullopt;
  try {
    return process_asset_router().read_stored_image_bytes(url);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json store_event_image(DataStore& store, const Json& event, const PhotoUpload& upload,
                       const std::optional<std::string>& photographer_id,
                       const std::optional<std::string>& photographer_name, bool skip_derivatives,
                       const Settings& settings) {
  if (upload.data.empty()) throw http::HttpError(400, "Empty file");
  std::string filename = upload.filename ? sanitize_upload_filename(*upload.filename) : "";
  // A name that sanitizes to nothing still has to pass the extension check, so "photo.jpg" is
  // used.
  if (filename.empty()) filename = "photo.jpg";
  if (!is_image_filename(filename)) throw http::HttpError(400, "Unsupported file type: " + filename);

  const std::string event_id = json_string(event, "id");
  std::string photo = upload.data;
  const std::string quality = json_string(event, "photo_quality", "original");
  // Resizing happens first, so the derived images, the watermark and the recorded size all come
  // from the reduced photo.
  if (quality != "original") photo = resize_to_quality(photo, quality);
  std::string content_type = upload.content_type.value_or("application/octet-stream");
  const std::string image_id = new_uuid();
  AssetRouter assets = process_asset_router();

  std::optional<ImageSize> dimensions;
  std::optional<std::string> thumbnail;
  std::optional<std::string> index_image;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> index_image_url;
  // With skip_derivatives only the main image is stored and its dimensions recorded when readable;
  // indexing is also turned off below.
  if (skip_derivatives) {
    try {
      dimensions = get_image_dimensions(photo);
    } catch (const std::exception&) {
    }
  } else {
    try {
      IngestImages derived = derive_ingest_images(photo, settings);
      dimensions = derived.dimensions;
      thumbnail = std::move(derived.photo_thumbnail);
      index_image = std::move(derived.index_image);
    } catch (const std::exception&) {
      try {
        dimensions = get_image_dimensions(photo);
      } catch (const std::exception&) {
      }
    }
    // Best effort: the first failure ends the derived images, what was stored is kept.
    try {
      // The index image is uploaded only after the thumbnail upload returned; if an upload throws,
      // the URLs after it stay unset.
      if (thumbnail) {
        thumbnail_url = assets.upload_photo_thumbnail(event_id, image_id, *thumbnail);
        if (index_image) index_image_url = assets.upload_photo_index_image(event_id, image_id, *index_image);
      }
    } catch (const std::exception&) {
    }
  }

  // The watermark is applied after the derived images were made, so the thumbnail and index image
  // stay unmarked. A watermarked photo is always labelled image/jpeg.
  if (auto watermark = _select_watermark_bytes(event, photo)) {
    photo = apply_watermark(photo, *watermark);
    content_type = "image/jpeg";
  }

  const std::string blob_url =
      get_image_store().upload_image(event_id, filename, photo, content_type, image_id).first;
  // Indexing prefers the index image, then the thumbnail, then the full photo.
  const std::string& indexing_input = index_image ? *index_image : thumbnail ? *thumbnail : photo;

  const bool toggle = app_settings().is_index_on_upload();
  // The response reports the global toggle. The record's flags and the counters use indexed, which
  // is also false when derivatives were skipped.
  const bool indexed = toggle && !skip_derivatives;
  std::vector<std::string> bib_numbers;
  std::vector<std::string> face_ids;
  if (indexed) {
    bib_numbers = extract_bib_numbers(indexing_input);
    try {
      face_ids = get_face_service().enroll_faces(json_string(event, "face_list_id"), indexing_input);
    } catch (const std::exception& error) {
      // On enrolment failure, the main blob and any derived images already uploaded are deleted,
      // ignoring delete errors, before answering 502. No image record exists yet at this point.
      for (const auto& url : {std::optional<std::string>(blob_url), thumbnail_url, index_image_url}) {
        try {
          assets.delete_stored_image(url);
        } catch (...) {
        }
      }
      throw http::HttpError(502, std::string("Face enrollment failed: ") + error.what());
    }
  }

  NewImage record;
  record.event_id = event_id;
  record.blob_url = blob_url;
  record.filename = filename;
  record.face_count = static_cast<long long>(face_ids.size());
  record.persisted_face_ids = face_ids;
  record.photographer_id = photographer_id;
  record.photographer_name = photographer_name;
  record.image_id = image_id;
  record.thumbnail_url = thumbnail_url;
  record.index_image_url = index_image_url;
  record.bib_numbers = bib_numbers;
  record.face_indexed = indexed;
  record.bib_indexed = indexed;
  // Counts the stored photo (after resize and watermark) plus both derived images, e.g. 2000000 +
  // 40000 + 300000 = 2340000. This is the figure increment_storage_bytes later adds through
  // image_storage_bytes.
  record.blob_bytes = static_cast<long long>(photo.size() + (thumbnail ? thumbnail->size() : 0) +
                                             (index_image ? index_image->size() : 0));
  if (dimensions) {
    record.image_width = dimensions->width;
    record.image_height = dimensions->height;
  }
  const Json created = store.create_image(record);
  // Faces are linked only once the record exists, using the same image_id that was given to
  // storage.
  if (!face_ids.empty()) link_faces_to_image(json_string(event, "face_list_id"), image_id, face_ids);

  store.increment_image_count(event_id, 1);
  store.increment_storage_bytes(event_id, image_storage_bytes(created));
  if (indexed) store.increment_event_counters(event_id, 1, 1);

  Json response = to_image_response(created);
  response["indexed_on_upload"] = toggle;
  return response;
}

std::pair<Json, Json> resolve_photographer_upload(DataStore& store, const std::string& event_code,
                                                  const std::string& email) {
  // Inactive events get the same 404 as unknown codes. The code is trimmed, but the email is
  // passed on as it is.
  const std::optional<Json> event = store.get_event_by_code(trim(event_code));
  if (!event || !is_event_record_active(*event)) {
    throw http::HttpError(404, "Invalid event code. The event code does not match any event.");
  }
  const std::optional<Json> photographer = store.get_photographer_by_email(email);
  if (!photographer) throw http::HttpError(404, "Photographer not found for this email address.");
  const std::string id = json_string(*photographer, "id");
  const std::vector<std::string> assigned = json_string_list(*event, "photographer_ids");
  // Being a known photographer is not enough: the id must be in the event's photographer_ids, or
  // the answer is 403.
  if (std::find(assigned.begin(), assigned.end(), id) == assigned.end()) {
    throw http::HttpError(403, "You are not assigned to this event. Contact the event administrator.");
  }
  return {*event, *photographer};
}

}  // namespace orlune
