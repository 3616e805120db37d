#pragma once
// Turning stored pixels into display orientation as an EXIF orientation value (1 to 8) says.
#include <opencv2/core/mat.hpp>

namespace orlune {

// True for the orientations 5 to 8, whose display size swaps width and height.
bool orientation_swaps_edges(int orientation);

// The pixels in display orientation; values outside 2..8 leave the image as it is.
cv::Mat apply_exif_orientation(const cv::Mat& stored, int orientation);

}  // namespace orlune
