#pragma once
// RetinaFace-style detection: letterbox into the model's input, decode the anchors of
// every stride, keep the faces above the score threshold and suppress overlaps.
#include <vector>

#include "recognition/face_analyzer.h"
#include "recognition/onnx_session.h"

namespace orlune {

class RetinaFaceDetector {
 public:
  RetinaFaceDetector(const DetectorModelSpec& spec, int intra_op_threads);

  // Faces in image pixels, highest score first; no embeddings.
  std::vector<DetectedFace> detect(const cv::Mat& bgr) const;

 private:
  DetectorModelSpec spec_;
  OnnxModel model_;
  // Output index of (score, box, landmark) per stride, in the order of spec_.strides.
  std::vector<std::array<std::size_t, 3>> outputs_;
};

}  // namespace orlune
