#pragma once
// Turning one uploaded file into a stored photo: derived images, watermark, optional
// indexing, the image record and the event's counters.
#include <optional>
#include <string>
#include <utility>

#include "http/form.h"
#include "settings.h"
#include "storage/data_store.h"
#include "util/json.h"

namespace orlune {

struct PhotoUpload {
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

PhotoUpload to_photo_upload(const http::UploadedFile& file);

// Stores the photo and answers its ImageResponse. Throws HttpError 400 for an empty file or
// an unsupported name, 502 when face enrolment fails (nothing stays stored then).
Json store_event_image(DataStore& store, const Json& event, const PhotoUpload& upload,
                       const std::optional<std::string>& photographer_id,
                       const std::optional<std::string>& photographer_name, bool skip_derivatives,
                       const Settings& settings);

// The event and photographer of a photographer's upload, or HttpError 404/403.
std::pair<Json, Json> resolve_photographer_upload(DataStore& store, const std::string& event_code,
                                                  const std::string& email);

// The watermark to stamp on this photo, or nothing.
std::optional<std::string> _select_watermark_bytes(const Json& event, const std::string& photo);

// The last path component of an uploaded name, without control characters.
std::string sanitize_upload_filename(const std::string& name);

}  // namespace orlune
