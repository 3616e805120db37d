#pragma once
// Turns the probability map of a DB (differentiable binarisation) text detector into text boxes.
#include <array>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orlune {

struct DbOptions {
  float threshold = 0.3f;        // pixels above this probability are text
  float box_threshold = 0.6f;    // least mean probability inside a kept box
  float unclip_ratio = 1.5f;     // how far a box is grown back out (area * ratio / perimeter)
  int max_candidates = 1000;     // most regions looked at
  int min_size = 3;              // shortest box side kept, in map pixels
};

using TextQuad = std::array<cv::Point2f, 4>;  // top left, top right, bottom right, bottom left

// `probability` is the detector's CV_32F map; the boxes are returned in the pixels of the source
// picture (`source_size`), clamped to it, in reading order (top to bottom, left to right).
std::vector<TextQuad> db_boxes(const cv::Mat& probability, cv::Size source_size, const DbOptions& options);

}  // namespace orlune
