/*
 * Turns one face of a BGR image into an embedding: the face is aligned to a square crop, packed as
 * a planar channel-row-column float tensor, run through the ONNX model, and the first output is
 * copied out unscaled.
 */
#include "recognition/face_recognizer.h"

#include <opencv2/core.hpp>

namespace orlune {

FaceRecognizer::FaceRecognizer(const RecognizerModelSpec& spec, int intra_op_threads)
    : spec_(spec), model_(spec.file, intra_op_threads) {}

std::vector<float> FaceRecognizer::embed(const cv::Mat& bgr, const FivePoints& landmarks) const {
  const int w = spec_.input_width, h = spec_.input_height;
  cv::Mat crop = align_face(bgr, landmarks, w);
  // align_face is given only the width, so a spec whose height differs is refused.
  if (crop.rows != h) throw std::runtime_error("the recognizer input must be square");
  const std::size_t plane = static_cast<std::size_t>(w) * h;
  std::vector<float> input(3 * plane);
  for (int y = 0; y < h; ++y) {
    const auto* row = crop.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // With `rgb` set, plane 0 reads byte 2, so the planes go out R, G, B.
        int source = spec_.rgb ? 2 - c : c;
        input[c * plane + static_cast<std::size_t>(y) * w + x] = (row[x][source] - spec_.mean) * spec_.scale;
      }
    }
  }
  auto outputs = model_.run(input, {1, 3, h, w});
  const auto& out = outputs.at(0);
  std::size_t count = out.GetTensorTypeAndShapeInfo().GetElementCount();
  const float* data = out.GetTensorData<float>();
  return std::vector<float>(data, data + count);
}

}  // namespace orlune
