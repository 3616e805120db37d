#pragma once
// The face analysis runtime of the local engine: a detector and a recogniser of one model
// pack, run on ONNX Runtime (CPU). One analyzer may be used by several threads at once.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recognition/model_pack.h"

namespace cv {
class Mat;
}

namespace orlune {

struct DetectedFace {
  std::array<float, 4> box{};                       // x1, y1, x2, y2 in image pixels
  std::array<std::array<float, 2>, 5> landmarks{};  // eyes, nose, mouth corners
  bool has_landmarks = false;
  float score = 0.0f;
  std::vector<float> embedding;         // the recogniser's raw output (empty: none)
  std::vector<float> normed_embedding;  // the same divided by its L2 norm (empty: none)
};

struct AnalyzerOptions {
  // ONNX Runtime threads per model run; 0 lets the runtime choose (all cores).
  int intra_op_threads = 0;
};

class FaceAnalyzer {
 public:
  // Loads both models of `pack`. Throws ModelPackError when a model cannot be loaded.
  FaceAnalyzer(const ModelPack& pack, AnalyzerOptions options = {});
  ~FaceAnalyzer();
  FaceAnalyzer(const FaceAnalyzer&) = delete;
  FaceAnalyzer& operator=(const FaceAnalyzer&) = delete;

  const std::string& pack_name() const;
  int embedding_size() const;

  // Detects the faces of a 3-channel BGR image, best detection first, and embeds the first
  // `embed_limit` of them (all by default).
  std::vector<DetectedFace> analyze(const cv::Mat& bgr, std::size_t embed_limit = SIZE_MAX) const;

  // Detection only (no embeddings), in the same order as analyze().
  std::vector<DetectedFace> detect(const cv::Mat& bgr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlune
