/*
 * Runs face analysis locally: bytes are decoded to BGR, analysed, and each face's embedding is
 * scaled to unit length. Analyzers come from a provider holding one shared instance and one per
 * calling thread, each rebuilt when the pack name changes. build_face_items_sync pairs each
 * embedding with a new id from new_uuid, enroll_faces_sync may save them to the embedding store,
 * and linking is passed to the face-to-image index.
 */
#include "recognition/local_face_engine.h"

#include <onnxruntime_cxx_api.h>

#include <cmath>

#include "imaging/decode.h"
#include "recognition/embedding_store.h"
#include "recognition/face_errors.h"
#include "recognition/face_image_index.h"
#include "settings.h"
#include "util/ids.h"

namespace orlune {

cv::Mat _bytes_to_bgr(const std::string& bytes) {
  if (bytes.empty()) throw FaceEngineError("Unable to decode image bytes: empty input");
  try {
    cv::Mat bgr = decode_image_bgr(bytes);
    if (bgr.empty()) throw FaceEngineError("Unable to decode image bytes");
    return bgr;
  } catch (const ImageDecodeError& error) {
    // Decoder errors surface as FaceEngineError with the same message.
    throw FaceEngineError(error.what());
  }
}

Embedding _embedding_from_face(const DetectedFace& face) {
  const Embedding& source = !face.normed_embedding.empty() ? face.normed_embedding : face.embedding;
  if (source.empty()) throw FaceEngineError("Face detection did not return an embedding");
  double norm = 0.0;
  // Summed in double; [3, 4] has norm 5 and becomes [0.6, 0.8].
  for (float v : source) norm += static_cast<double>(v) * v;
  norm = std::sqrt(norm);
  Embedding result = source;
  // An all-zero vector is returned unchanged rather than divided by zero.
  if (norm > 0.0) {
    for (float& v : result) v = static_cast<float>(v / norm);
  }
  return result;
}

FaceAnalyzerProvider::FaceAnalyzerProvider(std::filesystem::path models_root)
    : models_root_(std::move(models_root)) {}

std::shared_ptr<const FaceAnalyzer> FaceAnalyzerProvider::shared(const std::string& pack_name) {
  {
    std::lock_guard slot(shared_slot_lock_);
    // Checked under the slot lock alone, so a ready analyzer is returned without waiting on a
    // build in progress.
    if (shared_ && shared_->pack_name() == pack_name) return shared_;
  }
  std::lock_guard create(_analyzer_create_lock);
  {
    std::lock_guard slot(shared_slot_lock_);
    // Checked again after the create lock: another thread may have built this pack meanwhile.
    if (shared_ && shared_->pack_name() == pack_name) return shared_;
  }
  auto built = std::make_shared<const FaceAnalyzer>(load_model_pack(pack_name, models_root_));
  // A replaced analyzer lives on for callers still holding its shared_ptr.
  std::lock_guard slot(shared_slot_lock_);
  shared_ = built;
  return built;
}

std::shared_ptr<const FaceAnalyzer> FaceAnalyzerProvider::for_this_thread(const std::string& pack_name) {
  struct ThreadSlot {
    const FaceAnalyzerProvider* owner = nullptr;
    std::shared_ptr<const FaceAnalyzer> analyzer;
  };
  thread_local ThreadSlot slot;
  // The owner check keeps one provider's thread analyzer from being returned by another provider.
  if (slot.owner == this && slot.analyzer && slot.analyzer->pack_name() == pack_name) return slot.analyzer;
  // This lock is shared with shared(), so no two builds overlap.
  std::lock_guard create(_analyzer_create_lock);
  AnalyzerOptions options;
  options.intra_op_threads = 1;
  slot.analyzer = std::make_shared<const FaceAnalyzer>(load_model_pack(pack_name, models_root_), options);
  slot.owner = this;
  return slot.analyzer;
}

FaceAnalyzerProvider& face_analyzers() {
  static FaceAnalyzerProvider provider(model_packs_root());
  return provider;
}

std::string configured_face_model_pack() { return settings().face_model_pack(); }

std::vector<Embedding> detect_face_embeddings(const std::string& image_bytes, bool use_thread_analyzer) {
  const std::string pack = configured_face_model_pack();
  auto analyzer = use_thread_analyzer ? face_analyzers().for_this_thread(pack) : face_analyzers().shared(pack);
  cv::Mat bgr = _bytes_to_bgr(image_bytes);
  std::vector<DetectedFace> faces;
  try {
    faces = analyzer->analyze(bgr);
  } catch (const Ort::Exception& error) {
    throw FaceEngineError(std::string("Face analysis failed inside the desktop app (model/data pack). Detail: ") +
                          error.what());
  }
  std::vector<Embedding> embeddings;
  for (const auto& face : faces) {
    // Skipped only with no landmarks and no embedding; a face with landmarks but no embedding is
    // dropped by the exception below.
    if (!face.has_landmarks && face.embedding.empty() && face.normed_embedding.empty()) continue;
    try {
      embeddings.push_back(_embedding_from_face(face));
    } catch (const FaceEngineError&) {
      // A face without an embedding is left out here.
    }
  }
  return embeddings;
}

EmbeddingEntries build_face_items_sync(const std::string& image_bytes) {
  EmbeddingEntries items;
  for (auto& embedding : detect_face_embeddings(image_bytes, true)) {
    items.emplace_back(new_uuid(), std::move(embedding));
  }
  return items;
}

std::vector<std::string> enroll_faces_sync(const std::string& face_list_id, const std::string& image_bytes,
                                           bool persist) {
  EmbeddingEntries items = build_face_items_sync(image_bytes);
  std::vector<std::string> face_ids;
  for (const auto& item : items) face_ids.push_back(item.first);
  // Nothing is written for a photo without faces; the ids are returned either way.
  if (persist && !items.empty()) get_embedding_store().save_many_sync(face_list_id, items);
  return face_ids;
}

void link_enrolled_faces_sync(const std::string& face_list_id, const std::string& image_id,
                              const std::vector<std::string>& face_ids) {
  link_faces_to_image_sync(face_list_id, image_id, face_ids);
}

void warmup_face_engine() { face_analyzers().shared(configured_face_model_pack()); }

}  // namespace orlune
