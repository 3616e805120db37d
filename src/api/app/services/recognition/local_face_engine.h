#pragma once
// The local face engine: decoding, the shared and per-thread analyzers, and the synchronous
// functions used by the selfie check, My Photos and the desktop bulk indexer.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recognition/face_analyzer.h"
#include "recognition/face_json_format.h"

namespace cv {
class Mat;
}

namespace orlune {

// 3-channel BGR pixels in display orientation. Throws FaceEngineError "Unable to decode
// image bytes: empty input" or "Unable to decode image bytes".
cv::Mat _bytes_to_bgr(const std::string& bytes);

// The face's normalised embedding (else its raw one), as floats divided by their L2 norm.
// Throws FaceEngineError "Face detection did not return an embedding" when it has neither.
Embedding _embedding_from_face(const DetectedFace& face);

// Creates analyzers from the packs under one models folder: one shared analyzer for the
// process and one per thread that asks for it; each is rebuilt when the pack name changes.
// No two analyzers are ever built at the same time.
class FaceAnalyzerProvider {
 public:
  explicit FaceAnalyzerProvider(std::filesystem::path models_root);

  std::shared_ptr<const FaceAnalyzer> shared(const std::string& pack_name);
  // The calling thread's own analyzer (single-threaded model runs).
  std::shared_ptr<const FaceAnalyzer> for_this_thread(const std::string& pack_name);

  const std::filesystem::path& models_root() const { return models_root_; }

 private:
  std::filesystem::path models_root_;
  std::mutex _analyzer_create_lock;
  std::mutex shared_slot_lock_;
  std::shared_ptr<const FaceAnalyzer> shared_;
};

// The process's provider over model_packs_root().
FaceAnalyzerProvider& face_analyzers();

// The pack named by the setting `face_model` (trimmed; blank means "buffalo_l").
std::string configured_face_model_pack();

// The embeddings of the faces found, in detection order; faces without key points or
// embedding are left out. Uses this thread's own analyzer when `use_thread_analyzer` is on,
// else the shared one.
std::vector<Embedding> detect_face_embeddings(const std::string& image_bytes, bool use_thread_analyzer = false);

// (new face id, embedding) per face, with this thread's analyzer; writes nothing.
EmbeddingEntries build_face_items_sync(const std::string& image_bytes);

// The new face ids; when `persist` is on and faces were found, saves them in the
// embedding store of the process.
std::vector<std::string> enroll_faces_sync(const std::string& face_list_id, const std::string& image_bytes,
                                           bool persist = true);

// Records the faces of one image in the face-to-image index.
void link_enrolled_faces_sync(const std::string& face_list_id, const std::string& image_id,
                              const std::vector<std::string>& face_ids);

// Builds the shared analyzer now, so that the first request does not wait for the models.
void warmup_face_engine();

}  // namespace orlune
