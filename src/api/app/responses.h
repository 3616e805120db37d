#pragma once
// Response shapes shared by several route groups, and the small conversions and guards
// they share. Every shape carries all of its fields; a missing value is written as null.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "storage/data_store.h"
#include "util/json.h"

namespace orlune {

inline constexpr std::array<std::string_view, 9> IMAGE_EXTENSIONS = {
    ".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic", ".webp"};

// True when the extension of the last path component (lower-cased) is a photo extension.
bool is_image_filename(const std::string& filename);

Json to_photographer_summary(const Json& record);
Json to_photographer_response(const Json& record);
// Reads the assigned photographers from `store`; ids without a record are skipped.
Json to_event_response(const Json& record, DataStore& store);
Json to_event_admin_response(const Json& record, DataStore& store);
Json to_image_response(const Json& record);
// A found photo of `event`; confidence, download_url, event_date and bib_number are null for
// the caller to fill.
Json to_match_result(const Json& image, const Json& event);

std::optional<std::string> resolve_thumbnail_url(const Json& image);
std::optional<std::string> resolve_preview_url(const Json& image);

// Active unless the record's `active` is the boolean false.
bool is_event_record_active(const Json& event);
// Throws HttpError 404 "Event not found" for an inactive event.
void ensure_event_active(const Json& event);

bool parse_form_bool(const std::optional<std::string>& value);
bool parse_form_bool(const std::string& value);
bool parse_form_bool(const Json& value);
std::optional<std::string> normalize_event_date(const std::optional<std::string>& value);
std::string event_sort_key(const Json& event);

long long image_storage_bytes(const Json& image);
long long event_storage_bytes(const Json& event);
long long event_photo_count(const Json& event);
long long event_face_indexed_count(const Json& event);
long long event_bib_tagged_count(const Json& event);
bool _image_face_indexed(const Json& image);
bool _image_bib_indexed(const Json& image);

}  // namespace orlune
