/*
 * Detects faces with a RetinaFace-style network. The constructor finds each stride's score, box
 * and landmark outputs by name. `detect` letterboxes the image into the model's fixed input at the
 * top-left and normalises it as the spec says. It then runs the network and decodes every anchor
 * whose score reaches the threshold into a box and five landmarks. Overlapping proposals are
 * thinned by greedy suppression in score order. The kept faces are scaled back to source-image
 * coordinates.
 */
#include "recognition/retina_face_detector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orlune {

namespace {

// A missing output throws, so the constructor fails for a model whose output names don't match the
// strides.
std::size_t find_output(const std::vector<std::string>& names, const std::string& wanted) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wanted) return i;
  }
  throw std::runtime_error("the detector has no output \"" + wanted + "\"");
}

// Pixel-inclusive area. For example, the box (0, 0, 9, 9) covers 100 pixels.
float box_area(const std::array<float, 4>& b) {
  return std::max(0.0f, b[2] - b[0] + 1.0f) * std::max(0.0f, b[3] - b[1] + 1.0f);
}

// Intersection over union. Two 10×10 boxes shifted 5 pixels apart overlap on 5×10 = 50 pixels,
// giving 50 / 150 = 0.33.
float overlap(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  float w = std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1.0f;
  float h = std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1.0f;
  if (w <= 0.0f || h <= 0.0f) return 0.0f;
  float inter = w * h;
  return inter / (box_area(a) + box_area(b) - inter);
}

}  // namespace

RetinaFaceDetector::RetinaFaceDetector(const DetectorModelSpec& spec, int intra_op_threads)
    : spec_(spec), model_(spec.file, intra_op_threads) {
  const auto& names = model_.output_names();
  for (int stride : spec_.strides) {
    std::string suffix = "_stride" + std::to_string(stride);
    // Each stride stores three output indices in the order score, box, landmarks.
    outputs_.push_back({find_output(names, "face_rpn_cls_prob_reshape" + suffix),
                        find_output(names, "face_rpn_bbox_pred" + suffix),
                        find_output(names, "face_rpn_landmark_pred" + suffix)});
  }
}

std::vector<DetectedFace> RetinaFaceDetector::detect(const cv::Mat& bgr) const {
  if (bgr.empty()) return {};
  const int in_w = spec_.input_width;
  const int in_h = spec_.input_height;
  // Letterbox: keep the aspect ratio, put the image in the top-left corner.
  double scale = std::min(static_cast<double>(in_w) / bgr.cols, static_cast<double>(in_h) / bgr.rows);
  int new_w = std::clamp(static_cast<int>(bgr.cols * scale), 1, in_w);
  int new_h = std::clamp(static_cast<int>(bgr.rows * scale), 1, in_h);
  double det_scale_x = static_cast<double>(new_w) / bgr.cols;
  double det_scale_y = static_cast<double>(new_h) / bgr.rows;
  cv::Mat resized;
  // Area interpolation when shrinking, linear when enlarging.
  cv::resize(bgr, resized, cv::Size(new_w, new_h), 0, 0, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);

  // The whole input starts as a normalised black pixel, so the padding to the right and below the
  // image reads as black.
  std::vector<float> input(static_cast<std::size_t>(3) * in_w * in_h, (0.0f - spec_.mean) * spec_.scale);
  const std::size_t plane = static_cast<std::size_t>(in_w) * in_h;
  for (int y = 0; y < new_h; ++y) {
    const auto* row = resized.ptr<cv::Vec3b>(y);
    for (int x = 0; x < new_w; ++x) {
      std::size_t at = static_cast<std::size_t>(y) * in_w + x;
      for (int c = 0; c < 3; ++c) {
        // With RGB, plane 0 takes the image's channel 2 (red).
        int source = spec_.rgb ? 2 - c : c;  // the image is BGR
        input[c * plane + at] = (row[x][source] - spec_.mean) * spec_.scale;
      }
    }
  }
  auto outputs = model_.run(input, {1, 3, in_h, in_w});

  std::vector<DetectedFace> proposals;
  for (std::size_t s = 0; s < spec_.strides.size(); ++s) {
    const float stride = static_cast<float>(spec_.strides[s]);
    const auto& scales = spec_.anchor_scales[s];
    const std::size_t anchors = scales.size();
    const auto& score_t = outputs[outputs_[s][0]];
    const auto shape = score_t.GetTensorTypeAndShapeInfo().GetShape();
    // The score tensor must have two channels per anchor. The second half, from channel `anchors +
    // a`, holds the face probabilities.
    if (shape.size() != 4 || static_cast<std::size_t>(shape[1]) != 2 * anchors) {
      throw std::runtime_error("unexpected detector score shape");
    }
    const std::size_t h = static_cast<std::size_t>(shape[2]);
    const std::size_t w = static_cast<std::size_t>(shape[3]);
    const std::size_t cells = h * w;
    const float* scores = score_t.GetTensorData<float>();
    const float* boxes = outputs[outputs_[s][1]].GetTensorData<float>();
    const float* marks = outputs[outputs_[s][2]].GetTensorData<float>();
    for (std::size_t a = 0; a < anchors; ++a) {
      // For example, a base size of 16 with scale 2 gives a 32-pixel anchor.
      const float size = spec_.anchor_base_size * scales[a];
      const float* face_prob = scores + (anchors + a) * cells;
      for (std::size_t i = 0; i < h; ++i) {
        for (std::size_t j = 0; j < w; ++j) {
          const std::size_t cell = i * w + j;
          float prob = face_prob[cell];
          if (prob < spec_.score_threshold) continue;
          // With stride 16 and a centre of 7.5, column 3 has its anchor centre at x = 55.5.
          const float cx = spec_.anchor_center + j * stride;
          const float cy = spec_.anchor_center + i * stride;
          // The box deltas are four planes per anchor, each `cells` long, holding dx, dy, dw and
          // dh. The widths and heights grow exponentially, so a zero delta keeps the anchor size.
          const float* d = boxes + 4 * a * cells + cell;
          float pcx = cx + d[0] * size;
          float pcy = cy + d[cells] * size;
          float pw = std::exp(d[2 * cells]) * size;
          float ph = std::exp(d[3 * cells]) * size;
          DetectedFace face;
          face.score = prob;
          // Corners use the inclusive convention. A width of 32 spans 15.5 pixels on each side of
          // the centre.
          face.box = {pcx - 0.5f * (pw - 1.0f), pcy - 0.5f * (ph - 1.0f), pcx + 0.5f * (pw - 1.0f),
                      pcy + 0.5f * (ph - 1.0f)};
          // There are ten planes per anchor: x then y for each of five points. They are scaled by
          // size × `landmark_std`, so a 32-pixel anchor at 0.2 gives 6.4 pixels per unit.
          const float* l = marks + 10 * a * cells + cell;
          const float reach = size * spec_.landmark_std;
          for (int p = 0; p < 5; ++p) {
            face.landmarks[p] = {cx + l[(2 * p) * cells] * reach, cy + l[(2 * p + 1) * cells] * reach};
          }
          face.has_landmarks = true;
          proposals.push_back(face);
        }
      }
    }
  }

  // Highest score first. Stability keeps the stride and anchor order among ties.
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });
  std::vector<DetectedFace> kept;
  for (const auto& candidate : proposals) {
    bool suppressed = false;
    for (const auto& chosen : kept) {
      // A candidate is dropped only when its overlap exceeds the threshold; an overlap equal to it
      // is kept.
      if (overlap(candidate.box, chosen.box) > spec_.nms_threshold) {
        suppressed = true;
        break;
      }
    }
    if (!suppressed) kept.push_back(candidate);
  }
  // The image sat at the top-left with no offset, so dividing by the per-axis scale maps boxes and
  // landmarks back to source pixels.
  for (auto& face : kept) {
    face.box = {static_cast<float>(face.box[0] / det_scale_x), static_cast<float>(face.box[1] / det_scale_y),
                static_cast<float>(face.box[2] / det_scale_x), static_cast<float>(face.box[3] / det_scale_y)};
    for (auto& point : face.landmarks) {
      point = {static_cast<float>(point[0] / det_scale_x), static_cast<float>(point[1] / det_scale_y)};
    }
  }
  return kept;
}

}  // namespace orlune
