/*
 * Wraps one model pack's detector and recogniser behind a private implementation. analyze detects
 * the faces, embeds the landmarked ones up to a limit, and keeps each raw vector together with a
 * unit-length copy.
 */
#include "recognition/face_analyzer.h"

#include <opencv2/core.hpp>

#include <cmath>

#include "recognition/face_errors.h"
#include "recognition/face_recognizer.h"
#include "recognition/retina_face_detector.h"

namespace orlune {

struct FaceAnalyzer::Impl {
  Impl(const ModelPack& pack, const AnalyzerOptions& options)
      : name(pack.name),
        detector(pack.detector, options.intra_op_threads),
        recognizer(pack.recognizer, options.intra_op_threads) {}
  std::string name;
  RetinaFaceDetector detector;
  FaceRecognizer recognizer;
};

FaceAnalyzer::FaceAnalyzer(const ModelPack& pack, AnalyzerOptions options) {
  try {
    impl_ = std::make_unique<Impl>(pack, options);
  } catch (const std::exception& error) {
    // Any std::exception raised while loading either model becomes a ModelPackError that names the
    // pack and its folder.
    throw ModelPackError(model_pack_problem(pack.name, pack.folder,
                                            std::string("a model cannot be loaded (") + error.what() + ")"));
  }
}

FaceAnalyzer::~FaceAnalyzer() = default;

const std::string& FaceAnalyzer::pack_name() const { return impl_->name; }

int FaceAnalyzer::embedding_size() const { return impl_->recognizer.embedding_size(); }

std::vector<DetectedFace> FaceAnalyzer::detect(const cv::Mat& bgr) const {
  return impl_->detector.detect(bgr);
}

std::vector<DetectedFace> FaceAnalyzer::analyze(const cv::Mat& bgr, std::size_t embed_limit) const {
  auto faces = impl_->detector.detect(bgr);
  std::size_t embedded = 0;
  for (auto& face : faces) {
    // Faces without landmarks are skipped and do not count toward the limit, because the
    // short-circuit skips the increment. With limit 2, the counter reads 0 and then 1 for the
    // first two landmarked faces, which are embedded; at 2 every later face is skipped.
    if (!face.has_landmarks || embedded++ >= embed_limit) continue;
    face.embedding = impl_->recognizer.embed(bgr, face.landmarks);
    double norm = 0;
    // The squared length is summed in double to limit rounding over long vectors.
    for (float v : face.embedding) norm += static_cast<double>(v) * v;
    norm = std::sqrt(norm);
    face.normed_embedding = face.embedding;
    // A zero vector is kept unchanged rather than divided by zero.
    if (norm > 0) {
      for (float& v : face.normed_embedding) v = static_cast<float>(v / norm);
    }
  }
  return faces;
}

}  // namespace orlune
