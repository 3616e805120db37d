/*
 * Simulates the face service with face lists held only in process memory: a map from face list id
 * to face ids in enrolment order, guarded by one mutex. Enrolment invents fresh ids, and every
 * query returns all faces of the list with kScore. The simulated delay runs before the lock is
 * taken, so concurrent callers do not wait on one another's sleep.
 */
#include "recognition/demo_face_service.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "recognition/face_list_id.h"
#include "util/ids.h"

namespace orlune {

namespace {
// A fixed 100 ms sleep.
void pretend_to_work() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
}  // namespace

// The event name is ignored. operator[] creates an empty list, or leaves an existing one
// untouched, so repeated calls are harmless.
std::string DemoFaceService::create_event_face_list(const std::string& event_id, const std::string&) {
  std::string face_list_id = _sanitize_face_list_id(event_id);
  std::lock_guard guard(lock_);
  lists_[face_list_id];
  return face_list_id;
}

std::vector<std::string> DemoFaceService::enroll_faces(const std::string& face_list_id,
                                                       const std::string& image_bytes) {
  pretend_to_work();
  // For example, 120,000 bytes give 2 faces, 10 bytes give 0 which is raised to 1, and 1,000,000
  // bytes give 20 which is capped at 3.
  std::size_t count = std::clamp<std::size_t>(image_bytes.size() / 50000, 1, 3);
  std::vector<std::string> face_ids;
  for (std::size_t i = 0; i < count; ++i) face_ids.push_back(new_uuid());
  std::lock_guard guard(lock_);
  // Enrolling into a list that was never created creates it.
  auto& list = lists_[face_list_id];
  list.insert(list.end(), face_ids.begin(), face_ids.end());
  return face_ids;
}

// Takes the lock itself, so find_matches calls it only after its sleep.
std::vector<FaceMatch> DemoFaceService::all_faces(const std::string& face_list_id) {
  std::lock_guard guard(lock_);
  std::vector<FaceMatch> matches;
  auto found = lists_.find(face_list_id);
  if (found == lists_.end()) return matches;
  for (const auto& face_id : found->second) matches.push_back({face_id, kScore});
  return matches;
}

std::vector<FaceMatch> DemoFaceService::find_matches(const std::string& face_list_id,
                                                     const std::string& image_bytes) {
  // Empty bytes return before the delay.
  if (image_bytes.empty()) return {};
  pretend_to_work();
  return all_faces(face_list_id);
}

// The embedding is not looked at; the result is the same as find_matches without the delay.
std::vector<FaceMatch> DemoFaceService::find_matches_from_embedding(const std::string& face_list_id,
                                                                    std::span<const float>) {
  return all_faces(face_list_id);
}

void DemoFaceService::delete_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids) {
  if (face_ids.empty()) return;
  std::lock_guard guard(lock_);
  auto found = lists_.find(face_list_id);
  if (found == lists_.end()) return;
  auto& list = found->second;
  // Ids that are not in the list are ignored; each kept id is checked against face_ids by a linear
  // search.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::string& id) {
                              return std::find(face_ids.begin(), face_ids.end(), id) != face_ids.end();
                            }),
             list.end());
}

}  // namespace orlune
