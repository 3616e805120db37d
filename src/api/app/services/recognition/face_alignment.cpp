/*
 * Maps a face's five detected landmarks onto a fixed reference layout and warps the image so the
 * face lands in a square crop. similarity_transform fits rotation, uniform scale and translation
 * by least squares, and align_face scales the 112-pixel reference to the requested size before
 * applying that fit with warpAffine.
 */
#include "recognition/face_alignment.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace orlune {

namespace {

// Landmark positions of the reference face in a 112 x 112 crop.
constexpr FivePoints kReference112 = {{{38.2946f, 51.6963f},
                                       {73.5318f, 51.5014f},
                                       {56.0252f, 71.7366f},
                                       {41.5493f, 92.3655f},
                                       {70.7299f, 92.2041f}}};

}  // namespace

// Both point sets are centred on their means. The best rotation and scale then come from the
// summed dot and cross products of the centred pairs, divided by the spread of the source points.
std::array<double, 6> similarity_transform(const FivePoints& from, const FivePoints& to) {
  double fx = 0, fy = 0, tx = 0, ty = 0;
  for (int i = 0; i < 5; ++i) {
    fx += from[i][0];
    fy += from[i][1];
    tx += to[i][0];
    ty += to[i][1];
  }
  fx /= 5;
  fy /= 5;
  tx /= 5;
  ty /= 5;
  double dot = 0, cross = 0, spread = 0;
  for (int i = 0; i < 5; ++i) {
    double ax = from[i][0] - fx, ay = from[i][1] - fy;
    double bx = to[i][0] - tx, by = to[i][1] - ty;
    dot += ax * bx + ay * by;
    cross += ax * by - ay * bx;
    spread += ax * ax + ay * ay;
  }
  // All five source points coincide, so no rotation or scale can be fitted and only the shift
  // between the centroids is returned.
  if (spread <= 0) return {1, 0, tx - fx, 0, 1, ty - fy};
  double norm = std::hypot(dot, cross);
  double scale = norm / spread;
  double c = norm > 0 ? dot / norm : 1.0;
  double s = norm > 0 ? cross / norm : 0.0;
  double a = scale * c, b = scale * s;
  // Row-major 2x3 matrix [a -b tx; b a ty], with the translation chosen so that the source
  // centroid lands on the target centroid.
  return {a, -b, tx - (a * fx - b * fy), b, a, ty - (b * fx + a * fy)};
}

cv::Mat align_face(const cv::Mat& bgr, const FivePoints& landmarks, int size) {
  FivePoints reference = kReference112;
  // For example, size 224 gives ratio 2, which moves the reference left eye to (76.5892,
  // 103.3926).
  const float ratio = static_cast<float>(size) / 112.0f;
  for (auto& point : reference) {
    point[0] *= ratio;
    point[1] *= ratio;
  }
  auto m = similarity_transform(landmarks, reference);
  cv::Mat transform = (cv::Mat_<double>(2, 3) << m[0], m[1], m[2], m[3], m[4], m[5]);
  cv::Mat crop;
  cv::warpAffine(bgr, crop, transform, cv::Size(size, size), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(0, 0, 0));
  return crop;
}

}  // namespace orlune
