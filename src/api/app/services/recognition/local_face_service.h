#pragma once
// The local face engine as a face service: embeddings in the chunked embedding store,
// cosine similarity (dot product of unit vectors), exhaustive scan of the face list.
#include <string>

#include "recognition/embedding_store.h"
#include "recognition/face_image_index.h"
#include "recognition/face_service.h"
#include "recognition/local_face_engine.h"

namespace orlune {

struct MatchLimits {
  double similarity_threshold = 0.5;  // a score equal to it passes
  long long max_candidates = 50;
};

class LocalFaceService : public FaceServiceInterface {
 public:
  LocalFaceService(ChunkedFaceEmbeddingStore& store, FaceImageIndex& index, FaceAnalyzerProvider& analyzers,
                   std::string pack_name, MatchLimits limits);

  std::string create_event_face_list(const std::string& event_id, const std::string& event_name) override;
  std::vector<std::string> enroll_faces(const std::string& face_list_id, const std::string& image_bytes) override;
  std::vector<FaceMatch> find_matches(const std::string& face_list_id, const std::string& image_bytes) override;
  void delete_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids) override;
  bool supports_embedding_search() const override { return true; }
  std::vector<FaceMatch> find_matches_from_embedding(const std::string& face_list_id,
                                                     std::span<const float> query_embedding) override;

 private:
  ChunkedFaceEmbeddingStore& store_;
  FaceImageIndex& index_;
  FaceAnalyzerProvider& analyzers_;
  std::string pack_name_;
  MatchLimits limits_;
};

}  // namespace orlune
