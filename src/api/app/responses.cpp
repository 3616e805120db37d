/*
 * Shapes stored JSON records into API responses and holds small readers that the routes share.
 * Each converter reads fields with defaults, so missing or mistyped fields become empty strings,
 * zero or null rather than errors. Thumbnail and preview URLs are not reported when they equal the
 * original blob. The form-boolean parsers, the date normalizer and the counter readers coerce or
 * clamp loosely typed input.
 */
#include "responses.h"

#include "http/http_error.h"
#include "util/text.h"

namespace orlune {
namespace {

// Passes only a string value through; a missing key, null, number or any other type becomes JSON
// null.
Json string_or_null(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  return *it;
}

// Copies the list that json_string_list yields into a JSON array, moving each string.
Json string_list(const Json& record, const char* key) {
  Json out = Json::array();
  for (std::string& item : json_string_list(record, key)) out.push_back(std::move(item));
  return out;
}

// Integers pass through and floats are truncated toward zero, so 1080.7 becomes 1080. Strings,
// booleans and missing keys give null.
Json optional_int(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return nullptr;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>();
  if (it->is_number_float()) return static_cast<long long>(it->get<double>());
  return nullptr;
}

// Clamps to zero: -3 and a missing key both give 0, so counters read through it are never
// negative.
long long non_negative(const Json& record, const char* key) {
  const long long value = json_int(record, key, 0);
  return value > 0 ? value : 0;
}

bool non_empty_array(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_array() && !it->empty();
}

}  // namespace

// Takes the extension from the last dot of the last path component, dot included, and lowercases
// it. "dir/IMG.JPG" tests ".jpg" against IMAGE_EXTENSIONS, and a name without a dot is rejected.
bool is_image_filename(const std::string& filename) {
  const auto slash = filename.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? filename : filename.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = to_lower(last.substr(dot));
  for (std::string_view known : IMAGE_EXTENSIONS) {
    if (ext == known) return true;
  }
  return false;
}

// This is the short form shown inside an event; to_photographer_response adds date_of_birth,
// created_at and updated_at.
Json to_photographer_summary(const Json& record) {
  Json out = Json::object();
  out["id"] = json_string(record, "id");
  out["name"] = json_string(record, "name");
  out["email"] = json_string(record, "email");
  out["phone"] = json_string(record, "phone");
  out["city"] = json_string(record, "city");
  out["thumbnail_url"] = string_or_null(record, "thumbnail_url");
  return out;
}

Json to_photographer_response(const Json& record) {
  Json out = Json::object();
  out["id"] = json_string(record, "id");
  out["name"] = json_string(record, "name");
  out["phone"] = json_string(record, "phone");
  out["email"] = json_string(record, "email");
  out["date_of_birth"] = string_or_null(record, "date_of_birth");
  out["city"] = json_string(record, "city");
  out["thumbnail_url"] = string_or_null(record, "thumbnail_url");
  out["created_at"] = json_string(record, "created_at");
  out["updated_at"] = string_or_null(record, "updated_at");
  return out;
}

// Only an explicit boolean false marks an event inactive; a missing key, null or the string
// "false" all count as active.
bool is_event_record_active(const Json& event) {
  auto it = event.find("active");
  return !(it != event.end() && it->is_boolean() && !it->get<bool>());
}

// Looks up each photographer id with one store read. Ids with no stored photographer stay in
// photographer_ids but are left out of photographers.
Json to_event_response(const Json& record, DataStore& store) {
  Json photographer_ids = string_list(record, "photographer_ids");
  Json photographers = Json::array();
  for (const Json& id : photographer_ids) {
    if (auto photographer = store.get_photographer(id.get<std::string>())) {
      photographers.push_back(to_photographer_summary(*photographer));
    }
  }
  Json out = Json::object();
  out["id"] = json_string(record, "id");
  out["name"] = json_string(record, "name");
  out["description"] = json_string(record, "description");
  out["face_list_id"] = json_string(record, "face_list_id");
  out["event_code"] = json_string(record, "event_code");
  out["image_count"] = json_int(record, "image_count", 0);
  out["bib_search_enabled"] = json_truthy(record, "bib_search_enabled");
  out["is_private"] = json_truthy(record, "is_private");
  out["active"] = is_event_record_active(record);
  out["storage_bytes"] = json_int(record, "storage_bytes", 0);
  out["event_date"] = string_or_null(record, "event_date");
  out["thumbnail_url"] = string_or_null(record, "thumbnail_url");
  out["photo_quality"] = json_string(record, "photo_quality", "original");
  out["watermark_enabled"] = json_truthy(record, "watermark_enabled");
  out["watermark_portrait_url"] = string_or_null(record, "watermark_portrait_url");
  out["watermark_landscape_url"] = string_or_null(record, "watermark_landscape_url");
  out["photographer_ids"] = photographer_ids;
  out["photographers"] = photographers;
  out["created_at"] = json_string(record, "created_at");
  out["updated_at"] = string_or_null(record, "updated_at");
  return out;
}

Json to_event_admin_response(const Json& record, DataStore& store) {
  // The access key is shown only for private events; public events get null even when a key is
  // stored.
  Json out = to_event_response(record, store);
  out["private_access_key"] =
      json_truthy(record, "is_private") ? string_or_null(record, "private_access_key") : Json();
  return out;
}

// Treats a thumbnail that is empty, or the same URL as the blob, as absent.
std::optional<std::string> resolve_thumbnail_url(const Json& image) {
  const std::string thumbnail = json_string(image, "thumbnail_url");
  if (thumbnail.empty() || thumbnail == json_string(image, "blob_url")) return std::nullopt;
  return thumbnail;
}

// Prefers a distinct index image and otherwise falls back to the thumbnail rule. It gives nothing
// when neither differs from the blob.
std::optional<std::string> resolve_preview_url(const Json& image) {
  const std::string preview = json_string(image, "index_image_url");
  if (!preview.empty() && preview != json_string(image, "blob_url")) return preview;
  return resolve_thumbnail_url(image);
}

Json to_image_response(const Json& record) {
  const auto thumbnail = resolve_thumbnail_url(record);
  const auto preview = resolve_preview_url(record);
  Json out = Json::object();
  out["id"] = json_string(record, "id");
  out["event_id"] = json_string(record, "event_id");
  out["blob_url"] = json_string(record, "blob_url");
  out["thumbnail_url"] = thumbnail ? Json(*thumbnail) : Json();
  out["preview_url"] = preview ? Json(*preview) : Json();
  out["filename"] = json_string(record, "filename");
  out["face_count"] = json_int(record, "face_count", 0);
  out["bib_numbers"] = string_list(record, "bib_numbers");
  out["photographer_id"] = string_or_null(record, "photographer_id");
  out["photographer_name"] = string_or_null(record, "photographer_name");
  out["uploaded_at"] = json_string(record, "uploaded_at");
  // Derived from stored data, not from the upload toggle: any bib number, persisted face id or
  // positive face_count makes it true. store_event_image overwrites this key with the toggle.
  out["indexed_on_upload"] = non_empty_array(record, "bib_numbers") ||
                             non_empty_array(record, "persisted_face_ids") ||
                             json_int(record, "face_count", 0) > 0;
  out["image_width"] = optional_int(record, "image_width");
  out["image_height"] = optional_int(record, "image_height");
  return out;
}

Json to_match_result(const Json& image, const Json& event) {
  const auto thumbnail = resolve_thumbnail_url(image);
  const auto preview = resolve_preview_url(image);
  Json out = Json::object();
  out["image_id"] = json_string(image, "id");
  out["blob_url"] = json_string(image, "blob_url");
  out["thumbnail_url"] = thumbnail ? Json(*thumbnail) : Json();
  out["preview_url"] = preview ? Json(*preview) : Json();
  // Fields this converter has no source for are sent as null; the event supplies only id and name.
  out["download_url"] = nullptr;
  out["filename"] = json_string(image, "filename");
  out["confidence"] = nullptr;
  out["event_id"] = json_string(event, "id");
  out["event_name"] = json_string(event, "name");
  out["event_date"] = nullptr;
  out["photographer_name"] = string_or_null(image, "photographer_name");
  out["bib_number"] = nullptr;
  out["image_width"] = optional_int(image, "image_width");
  out["image_height"] = optional_int(image, "image_height");
  return out;
}

void ensure_event_active(const Json& event) {
  if (!is_event_record_active(event)) throw http::HttpError(404, "Event not found");
}

// Trims and ignores case, so " Yes " and "ON" are true. Anything else, including "0", "no" or a
// missing value, is false.
bool parse_form_bool(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string text = to_lower(trim(*value));
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

bool parse_form_bool(const std::string& value) {
  return parse_form_bool(std::optional<std::string>(value));
}

bool parse_form_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_string()) return parse_form_bool(std::optional<std::string>(value.get<std::string>()));
  // Other JSON types are judged by their dumped text, so a number counts as true only when that
  // text is exactly "1".
  return parse_form_bool(std::optional<std::string>(value.dump()));
}

// Accepts text whose fifth and eighth characters are hyphens and keeps its first ten characters,
// dropping any time part. Digits are not checked; blank text or any other shape gives nullopt.
std::optional<std::string> normalize_event_date(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string text = trim(*value);
  if (text.empty()) return std::nullopt;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') return text.substr(0, 10);
  return std::nullopt;
}

// Events without a date sort by the first ten characters of created_at; when both are missing the
// key is empty.
std::string event_sort_key(const Json& event) {
  const std::string date = json_string(event, "event_date");
  if (!date.empty()) return date;
  return json_string(event, "created_at").substr(0, 10);
}

// Sizes and counts are read through non_negative, so each is clamped at zero.
long long image_storage_bytes(const Json& image) { return non_negative(image, "blob_bytes"); }
long long event_storage_bytes(const Json& event) { return non_negative(event, "storage_bytes"); }
long long event_photo_count(const Json& event) { return non_negative(event, "image_count"); }
long long event_face_indexed_count(const Json& event) {
  return non_negative(event, "face_indexed_count");
}
long long event_bib_tagged_count(const Json& event) {
  return non_negative(event, "bib_tagged_count");
}

// True when the explicit flag is set or, for records without it, when stored face ids or a
// positive face_count show that indexing happened.
bool _image_face_indexed(const Json& image) {
  auto flag = image.find("face_indexed");
  if (flag != image.end() && flag->is_boolean() && flag->get<bool>()) return true;
  return non_empty_array(image, "persisted_face_ids") || json_int(image, "face_count", 0) > 0;
}

// Bibs follow the same rule: the explicit flag, or at least one stored bib number.
bool _image_bib_indexed(const Json& image) {
  auto flag = image.find("bib_indexed");
  if (flag != image.end() && flag->is_boolean() && flag->get<bool>()) return true;
  return non_empty_array(image, "bib_numbers");
}

}  // namespace orlune
