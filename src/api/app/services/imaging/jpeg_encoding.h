#pragma once
// The pixel operations shared by the derivative functions: pixel-area resizing and JPEG
// encoding with OpenCV.
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "imaging/image_size.h"

namespace orlune {

// JPEG bytes at `quality` (clamped by the encoder to 0..100), without EXIF data; nothing
// when the encoder fails.
std::optional<std::string> encode_jpeg(const cv::Mat& bgr, long long quality);

// The image resized to `size` with pixel-area interpolation; the image itself when it
// already has that size.
cv::Mat resize_area(const cv::Mat& image, ImageSize size);

}  // namespace orlune
