#pragma once
// The recogniser: one embedding vector per aligned face crop.
#include <vector>

#include "recognition/face_alignment.h"
#include "recognition/model_pack.h"
#include "recognition/onnx_session.h"

namespace orlune {

class FaceRecognizer {
 public:
  FaceRecognizer(const RecognizerModelSpec& spec, int intra_op_threads);

  // The raw (not normalised) embedding of the face with `landmarks` in `bgr`.
  std::vector<float> embed(const cv::Mat& bgr, const FivePoints& landmarks) const;

  int embedding_size() const { return spec_.embedding_size; }

 private:
  RecognizerModelSpec spec_;
  OnnxModel model_;
};

}  // namespace orlune
