#pragma once
// The demo face service: pretends to find faces. Face lists live in process memory only;
// every query "matches" every enrolled face with the score 0.92.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "recognition/face_service.h"

namespace orlune {

class DemoFaceService : public FaceServiceInterface {
 public:
  static constexpr double kScore = 0.92;

  std::string create_event_face_list(const std::string& event_id, const std::string& event_name) override;
  // 1 to 3 faces: the image size in bytes / 50,000, at least 1, at most 3 (after 100 ms).
  std::vector<std::string> enroll_faces(const std::string& face_list_id, const std::string& image_bytes) override;
  // Every face of the list in enrolment order (after 100 ms); empty for empty bytes.
  std::vector<FaceMatch> find_matches(const std::string& face_list_id, const std::string& image_bytes) override;
  void delete_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids) override;
  bool supports_embedding_search() const override { return true; }
  std::vector<FaceMatch> find_matches_from_embedding(const std::string& face_list_id,
                                                     std::span<const float> query_embedding) override;

 private:
  std::vector<FaceMatch> all_faces(const std::string& face_list_id);

  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> lists_;
};

}  // namespace orlune
