#pragma once
// Arguments of the data-store operations that take many optional fields.
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orlune {

struct NewEvent {
  std::string name;
  std::string description;
  std::string face_list_id;
  std::string event_code;
  std::vector<std::string> photographer_ids;
  std::optional<std::string> event_id;
  std::optional<std::string> thumbnail_url;
  bool bib_search_enabled = false;
  std::optional<std::string> event_date;
  bool is_private = false;
  std::optional<std::string> private_access_key;
  std::string photo_quality = "original";
  bool watermark_enabled = false;
  std::optional<std::string> watermark_portrait_url;
  std::optional<std::string> watermark_landscape_url;
  bool active = true;
};

// `name` and `description` are always replaced; every other field only when set.
// `clear_private_access_key` wins over a key passed in the same update.
struct EventUpdate {
  std::string name;
  std::string description;
  std::optional<std::vector<std::string>> photographer_ids;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> event_code;
  std::optional<bool> bib_search_enabled;
  std::optional<std::string> event_date;
  std::optional<bool> is_private;
  std::optional<std::string> private_access_key;
  bool clear_private_access_key = false;
  std::optional<std::string> photo_quality;
  std::optional<bool> watermark_enabled;
  std::optional<std::string> watermark_portrait_url;
  std::optional<std::string> watermark_landscape_url;
  std::optional<bool> active;
};

struct NewImage {
  std::string event_id;
  std::string blob_url;
  std::string filename;
  long long face_count = 0;
  std::vector<std::string> persisted_face_ids;
  std::optional<std::string> photographer_id;
  std::optional<std::string> photographer_name;
  std::optional<std::string> image_id;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> index_image_url;
  std::optional<std::vector<std::string>> bib_numbers;
  bool face_indexed = false;
  bool bib_indexed = false;
  long long blob_bytes = 0;
  std::optional<long long> image_width;   // written only when set
  std::optional<long long> image_height;  // written only when set
};

// Photographer create and update. On update `thumbnail_url` replaces only when set.
struct PhotographerFields {
  std::string name;
  std::string phone;
  std::string email;
  std::optional<std::string> date_of_birth;
  std::string city;
  std::optional<std::string> thumbnail_url;
};

struct ImagePage {
  std::vector<Json> items;
  long long total = 0;
};

}  // namespace orlune
