/*
 * Implements the face service on top of a chunked embedding store, a face image index and a
 * per-pack face analyzer. Enrolling decodes the image, analyzes every face in it, and saves one
 * embedding per face under a fresh id. Matching embeds only the first face the analyzer returns,
 * then scores it against the stored list. Deleting removes the embeddings from the store first and
 * then unlinks the same ids from the image index.
 */
#include "recognition/local_face_service.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>

#include "recognition/face_list_id.h"
#include "util/ids.h"

namespace orlune {

LocalFaceService::LocalFaceService(ChunkedFaceEmbeddingStore& store, FaceImageIndex& index,
                                   FaceAnalyzerProvider& analyzers, std::string pack_name, MatchLimits limits)
    : store_(store), index_(index), analyzers_(analyzers), pack_name_(std::move(pack_name)), limits_(limits) {}

// The list id is derived from the event id alone. `ensure_event` runs here so the list exists
// before any enrollment writes to it.
std::string LocalFaceService::create_event_face_list(const std::string& event_id, const std::string&) {
  std::string face_list_id = _sanitize_face_list_id(event_id);
  store_.ensure_event(face_list_id);
  return face_list_id;
}

std::vector<std::string> LocalFaceService::enroll_faces(const std::string& face_list_id,
                                                        const std::string& image_bytes) {
  cv::Mat bgr = _bytes_to_bgr(image_bytes);
  auto faces = analyzers_.shared(pack_name_)->analyze(bgr);
  // With no face found, nothing is written to the store and the caller gets no ids.
  if (faces.empty()) return {};
  EmbeddingEntries items;
  std::vector<std::string> face_ids;
  for (const auto& face : faces) {
    // Each face gets a new uuid. The returned ids follow the analyzer's face order, and all of
    // them are saved in the single `save_many` call below.
    items.emplace_back(new_uuid(), _embedding_from_face(face));
    face_ids.push_back(items.back().first);
  }
  store_.save_many(face_list_id, items);
  return face_ids;
}

std::vector<FaceMatch> LocalFaceService::find_matches(const std::string& face_list_id,
                                                      const std::string& image_bytes) {
  cv::Mat bgr = _bytes_to_bgr(image_bytes);
  auto faces = analyzers_.shared(pack_name_)->analyze(bgr, 1);
  // An image without a face yields no matches; the store is not queried.
  if (faces.empty()) return {};
  Embedding query = _embedding_from_face(faces.front());
  return find_matches_from_embedding(face_list_id, query);
}

std::vector<FaceMatch> LocalFaceService::find_matches_from_embedding(const std::string& face_list_id,
                                                                     std::span<const float> query_embedding) {
  std::vector<FaceMatch> matches = store_.scores_at_least(face_list_id, query_embedding, limits_.similarity_threshold);
  // The store only returns scores at or above the threshold. The stable sort puts the best first
  // and keeps the store's order among equal scores.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const FaceMatch& a, const FaceMatch& b) { return a.score > b.score; });
  // The first max_candidates entries (a negative value leaves that many off the end).
  long long keep = limits_.max_candidates;
  long long total = static_cast<long long>(matches.size());
  // Example: with 10 matches, a limit of 50 keeps all 10. A limit of -3 keeps 7. A limit of -12
  // clamps to 0 and empties the list.
  if (keep < 0) keep = std::max(0LL, total + keep);
  if (keep < total) matches.resize(static_cast<std::size_t>(keep));
  return matches;
}

void LocalFaceService::delete_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids) {
  // An empty id list returns before either the store or the index is touched.
  if (face_ids.empty()) return;
  store_.delete_faces(face_list_id, face_ids);
  index_.unlink_many_sync(face_list_id, face_ids);
}

}  // namespace orlune
