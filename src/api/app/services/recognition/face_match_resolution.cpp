/*
 * Resolves matched face ids to image records through the face-to-image index, then asks the store
 * for faces the index lacks and links what it finds, so later calls hit the index. The back-fill
 * rebuilds each event's mapping wholesale from its image records and counts events, images and
 * face listings. The overloads without an index use get_face_image_index().
 */
#include "recognition/face_match_resolution.h"

#include <unordered_map>
#include <unordered_set>

namespace orlune {

std::vector<Json> get_images_for_face_matches(DataStore& store, const Json& event,
                                              const std::vector<std::string>& face_ids) {
  return get_images_for_face_matches(store, get_face_image_index(), event, face_ids);
}

std::vector<Json> get_images_for_face_matches(DataStore& store, FaceImageIndex& index, const Json& event,
                                              const std::vector<std::string>& face_ids) {
  std::vector<Json> collected;
  // Empty input returns before the event or index is read.
  if (face_ids.empty()) return collected;
  const std::string event_id = json_string(event, "id");
  const std::string face_list_id = json_string(event, "face_list_id");

  std::vector<std::pair<std::string, std::string>> known;
  // Without a face list id the index is skipped and every face goes to the store query below.
  if (!face_list_id.empty()) known = index.get_many_sync(face_list_id, face_ids);

  std::unordered_map<std::string, std::size_t> position;  // image id -> place in `collected`
  std::unordered_set<std::string> looked_up, indexed_faces;
  for (const auto& [face_id, image_id] : known) {
    indexed_faces.insert(face_id);
    // Several faces on one image load its record once, placed where the first of them pointed.
    if (!looked_up.insert(image_id).second) continue;
    if (auto record = store.get_event_image(event_id, image_id)) {
      position.emplace(image_id, collected.size());
      collected.push_back(std::move(*record));
    }
  }

  std::vector<std::string> missing;
  std::unordered_set<std::string> missing_set;
  // `missing` keeps first-occurrence order without duplicates: ["a", "b", "a"] with only "b"
  // indexed gives ["a"].
  for (const auto& face_id : face_ids) {
    if (!indexed_faces.count(face_id) && missing_set.insert(face_id).second) missing.push_back(face_id);
  }
  if (missing.empty()) return collected;

  for (auto& record : store.get_images_by_persisted_face_ids(event_id, missing)) {
    const std::string image_id = json_string(record, "id");
    std::vector<std::string> repaired;
    for (const auto& face_id : json_string_list(record, "persisted_face_ids")) {
      if (missing_set.count(face_id)) repaired.push_back(face_id);
    }
    if (auto at = position.find(image_id); at != position.end()) {
      // A record already loaded through the index is replaced in place, so its position stays set
      // by the index pass.
      collected[at->second] = record;
    } else {
      position.emplace(image_id, collected.size());
      collected.push_back(record);
    }
    // Only faces that were missing and are listed on this record get linked.
    if (!repaired.empty() && !face_list_id.empty()) index.link_many_sync(face_list_id, image_id, repaired);
  }
  return collected;
}

Json backfill_face_image_index(DataStore& store) { return backfill_face_image_index(store, get_face_image_index()); }

Json backfill_face_image_index(DataStore& store, FaceImageIndex& index) {
  long long events = 0, images = 0, faces = 0;
  for (const auto& event : store.list_events()) {
    ++events;
    const std::string face_list_id = json_string(event, "face_list_id");
    // `events` also counts events without a face list, which are skipped here.
    if (face_list_id.empty()) continue;
    std::vector<std::pair<std::string, std::string>> mapping;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& image : store.get_all_event_images(json_string(event, "id"))) {
      ++images;
      const std::string image_id = json_string(image, "id");
      if (image_id.empty()) continue;
      for (const auto& face_id : json_string_list(image, "persisted_face_ids")) {
        if (face_id.empty()) continue;
        // A face listed on several images keeps its first position but maps to the last image:
        // face f on images A then B gives one pair (f, B) while `faces` grows by 2.
        auto [it, inserted] = position.emplace(face_id, mapping.size());
        if (inserted) {
          mapping.emplace_back(face_id, image_id);
        } else {
          mapping[it->second].second = image_id;
        }
        ++faces;
      }
    }
    // Runs for every event with a face list, including one whose mapping is empty.
    index.replace_all_sync(face_list_id, mapping);
  }
  Json result = Json::object();
  result["events_processed"] = events;
  result["images_processed"] = images;
  result["faces_linked"] = faces;
  return result;
}

}  // namespace orlune
