#pragma once
// The standard 5-point similarity alignment of a face to the recogniser's crop.
#include <array>

namespace cv {
class Mat;
}

namespace orlune {

using FivePoints = std::array<std::array<float, 2>, 5>;

// The 2x3 similarity transform (rotation, uniform scale, translation) that maps `from`
// onto `to` with least squared error.
std::array<double, 6> similarity_transform(const FivePoints& from, const FivePoints& to);

// The aligned crop (BGR, size x size) of the face with `landmarks` in `bgr`; outside the
// image is black.
cv::Mat align_face(const cv::Mat& bgr, const FivePoints& landmarks, int size);

}  // namespace orlune
