#pragma once
// The face service: enrols the faces of a photo into an event's face list and finds the
// enrolled faces that look like a query. One per process, chosen by `face_mode`:
// "local" -> LocalFaceService, "azure" -> the cloud face service, anything else -> DemoFaceService.
// Every operation blocks; callers run it on a worker thread.
#include <span>
#include <string>
#include <vector>

#include "recognition/embedding_matrix.h"

namespace orlune {

// (face id, score), best first.
using FaceMatch = FaceScore;

class FaceServiceInterface {
 public:
  virtual ~FaceServiceInterface() = default;

  // The face list id of the event (see _sanitize_face_list_id).
  virtual std::string create_event_face_list(const std::string& event_id, const std::string& event_name) = 0;
  // The new face ids, one per face found, in detection order (empty when no face).
  virtual std::vector<std::string> enroll_faces(const std::string& face_list_id, const std::string& image_bytes) = 0;
  // Matches of the query photo's first face, best first; empty when it shows no face.
  virtual std::vector<FaceMatch> find_matches(const std::string& face_list_id, const std::string& image_bytes) = 0;
  virtual void delete_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids) = 0;

  // Whether find_matches_from_embedding is offered (local engine and demo service).
  virtual bool supports_embedding_search() const { return false; }
  // Matches of a query vector, best first. Throws FaceServiceUnavailableError when not offered.
  virtual std::vector<FaceMatch> find_matches_from_embedding(const std::string& face_list_id,
                                                             std::span<const float> query_embedding);
};

// The process's face service, created on the first call from `face_mode` (trimmed,
// lower-cased). "azure" throws FaceServiceUnavailableError while the cloud service is not
// part of this build.
FaceServiceInterface& get_face_service();

}  // namespace orlune
