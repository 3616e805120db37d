/*
 * Wraps OpenCV's JPEG encoder and area resize; encoder failure reaches callers as an empty
 * optional, never as a cv::Exception.
 */
#include "imaging/jpeg_encoding.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace orlune {

std::optional<std::string> encode_jpeg(const cv::Mat& bgr, long long quality) {
  // Clamping in long long before narrowing keeps an out-of-range setting from wrapping, so 150
  // becomes 100.
  const int clamped = static_cast<int>(std::clamp(quality, 0LL, 100LL));
  std::vector<uchar> buffer;
  try {
    if (bgr.empty() || !cv::imencode(".jpg", bgr, buffer, {cv::IMWRITE_JPEG_QUALITY, clamped})) {
      return std::nullopt;
    }
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  return std::string(buffer.begin(), buffer.end());
}

cv::Mat resize_area(const cv::Mat& image, ImageSize size) {
  // The returned Mat shares the input's pixels instead of resampling to the same size.
  if (image.cols == size.width && image.rows == size.height) return image;
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
  return resized;
}

}  // namespace orlune
