/*
 * Keeps, for each face list, an in-memory map from face id to image id. The map is loaded from one
 * JSON file on first use and rewritten whole after every change. FaceImageMap stores the pairs in
 * link order with a position table for lookups. FileFaceImageIndex caches one map per face list,
 * and each public operation holds a single process-wide mutex across load, change and write. The
 * free functions all go through the index that get_face_image_index creates once per process.
 */
#include "recognition/face_image_index.h"

#include <mutex>

#include "recognition/face_errors.h"
#include "recognition/face_file_io.h"
#include "recognition/face_json_format.h"
#include "recognition/face_list_id.h"
#include "settings.h"
#include "util/json.h"

namespace orlune {
namespace fs = std::filesystem;

namespace {

// Guards every read-modify-write of the index (and its lookups), for all face lists.
std::mutex _index_lock;

// Non-string values are kept as their JSON text, so a stored 42 becomes "42". Null becomes "",
// which load then drops.
std::string as_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

void FaceImageMap::set(const std::string& face_id, const std::string& image_id) {
  // The position offered is entries_.size() before the push, so a new key lands at the end. An
  // existing key keeps its slot and only its image id changes.
  auto [it, inserted] = position_.emplace(face_id, entries_.size());
  if (inserted) {
    entries_.emplace_back(face_id, image_id);
  } else {
    entries_[it->second].second = image_id;
  }
}

void FaceImageMap::erase(const std::string& face_id) {
  auto it = position_.find(face_id);
  if (it == position_.end()) return;
  std::size_t at = it->second;
  position_.erase(it);
  // Erasing from the middle shifts the later pairs left, so each position after `at` is rewritten.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t i = at; i < entries_.size(); ++i) position_[entries_[i].first] = i;
}

void FaceImageMap::erase_many(const std::vector<std::string>& face_ids) {
  bool removed = false;
  // erase runs for every id even after an earlier one succeeded. Survivors are then exactly the
  // pairs still present in position_.
  for (const auto& face_id : face_ids) removed = position_.erase(face_id) > 0 || removed;
  // When no id matched, the pairs and their order stay untouched.
  if (!removed) return;
  std::vector<std::pair<std::string, std::string>> kept;
  kept.reserve(position_.size());
  for (auto& entry : entries_) {
    if (position_.count(entry.first)) kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
  // Compaction moved the survivors, so positions are rebuilt. For example, erasing b from a, b, c
  // leaves a at 0 and c at 1.
  for (std::size_t i = 0; i < entries_.size(); ++i) position_[entries_[i].first] = i;
}

const std::string* FaceImageMap::find(const std::string& face_id) const {
  auto it = position_.find(face_id);
  return it == position_.end() ? nullptr : &entries_[it->second].second;
}

FileFaceImageIndex::FileFaceImageIndex(const fs::path& local_data_dir)
    : folder_(local_data_dir / "face-image-index") {
  fs::create_directories(folder_);
}

fs::path FileFaceImageIndex::file_of(const std::string& face_list_id) const {
  // Throws InvalidFaceListIdError before any path is built.
  require_storable_face_list_id(face_list_id);
  return folder_ / (face_list_id + ".json");
}

FaceImageMap& FileFaceImageIndex::load(const std::string& face_list_id) {
  // Once a map is cached, its file is not read again until clear_sync drops it.
  if (auto found = cache_.find(face_list_id); found != cache_.end()) return found->second;
  fs::path file = file_of(face_list_id);
  FaceImageMap map;
  if (auto text = read_file_if_exists(file)) {
    Json data;
    try {
      data = Json::parse(*text);
    } catch (const Json::exception& error) {
      throw CorruptFaceDataError("Invalid face-to-image index " + file.string() + ": " + error.what());
    }
    if (!data.is_object()) {
      throw CorruptFaceDataError("Invalid face-to-image index " + file.string() + ": not a JSON object");
    }
    for (const auto& [key, value] : data.items()) {
      std::string image_id = as_text(value);
      if (!key.empty() && !image_id.empty()) map.set(key, image_id);
    }
  }
  // A missing file caches an empty map; the first write then creates the file.
  return cache_.emplace(face_list_id, std::move(map)).first->second;
}

void FileFaceImageIndex::write(const std::string& face_list_id, const FaceImageMap& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& [face_id, image_id] : map.entries()) {
    if (!first) text += ", ";
    first = false;
    text += Json(face_id).dump(-1, ' ', true) + ": " + Json(image_id).dump(-1, ' ', true);
  }
  text += "}";
  replace_file(file_of(face_list_id), text);
}

void FileFaceImageIndex::link_many_sync(const std::string& face_list_id, const std::string& image_id,
                                        const std::vector<std::string>& face_ids) {
  // Returns before taking the lock, so an empty call neither loads nor writes.
  if (face_ids.empty() || image_id.empty()) return;
  std::lock_guard guard(_index_lock);
  FaceImageMap& map = load(face_list_id);
  for (const auto& face_id : face_ids) {
    if (!face_id.empty()) map.set(face_id, image_id);
  }
  write(face_list_id, map);
}

void FileFaceImageIndex::unlink_many_sync(const std::string& face_list_id,
                                          const std::vector<std::string>& face_ids) {
  // A non-empty call rewrites the file even when none of the ids were present.
  if (face_ids.empty()) return;
  std::lock_guard guard(_index_lock);
  FaceImageMap& map = load(face_list_id);
  map.erase_many(face_ids);
  write(face_list_id, map);
}

void FileFaceImageIndex::replace_all_sync(const std::string& face_list_id,
                                          const std::vector<std::pair<std::string, std::string>>& mapping) {
  std::lock_guard guard(_index_lock);
  FaceImageMap map;
  for (const auto& [face_id, image_id] : mapping) {
    if (!face_id.empty() && !image_id.empty()) map.set(face_id, image_id);
  }
  file_of(face_list_id);  // refuses an unusable id before the cache takes it
  FaceImageMap& cached = cache_[face_list_id] = std::move(map);
  write(face_list_id, cached);
}

std::vector<std::pair<std::string, std::string>> FileFaceImageIndex::get_many_sync(
    const std::string& face_list_id, const std::vector<std::string>& face_ids) {
  std::lock_guard guard(_index_lock);
  FaceImageMap& map = load(face_list_id);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& face_id : face_ids) {
    // Ids the index lacks are left out, so the result can be shorter than face_ids.
    if (const std::string* image_id = map.find(face_id)) found.emplace_back(face_id, *image_id);
  }
  return found;
}

void FileFaceImageIndex::clear_sync(const std::string& face_list_id) {
  std::lock_guard guard(_index_lock);
  fs::path file = file_of(face_list_id);
  // The cache entry goes first; errors from removing the file are ignored, so a missing file is no
  // failure.
  cache_.erase(face_list_id);
  std::error_code ignored;
  fs::remove(file, ignored);
}

FaceImageIndex& get_face_image_index() {
  // If the lambda throws, as it does in azure mode, std::call_once leaves the flag unset, so each
  // later call tries again and throws again.
  static std::once_flag created;
  static std::unique_ptr<FaceImageIndex> index;
  std::call_once(created, [] {
    const Settings& config = settings();
    if (config.azure_data_mode()) {
      throw FaceServiceUnavailableError(
          "The face-to-image index for data_mode \"azure\" (blob variant) is not available in this build");
    }
    index = std::make_unique<FileFaceImageIndex>(config.local_data_dir);
  });
  return *index;
}

void link_faces_to_image_sync(const std::string& face_list_id, const std::string& image_id,
                              const std::vector<std::string>& face_ids) {
  get_face_image_index().link_many_sync(face_list_id, image_id, face_ids);
}

void link_faces_to_image(const std::string& face_list_id, const std::string& image_id,
                         const std::vector<std::string>& face_ids) {
  link_faces_to_image_sync(face_list_id, image_id, face_ids);
}

void unlink_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids) {
  get_face_image_index().unlink_many_sync(face_list_id, face_ids);
}

void clear_face_image_index(const std::string& face_list_id) {
  get_face_image_index().clear_sync(face_list_id);
}

std::vector<std::pair<std::string, std::string>> resolve_image_ids_for_faces_sync(
    const std::string& face_list_id, const std::vector<std::string>& face_ids) {
  return get_face_image_index().get_many_sync(face_list_id, face_ids);
}

}  // namespace orlune
