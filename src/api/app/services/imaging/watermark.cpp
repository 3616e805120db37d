/*
 * Decodes the photo to BGR and the watermark to 8 bits, shrinks the watermark to fit, centres it,
 * and mixes it into the photo through a view of that region. It then encodes the whole photo as
 * JPEG. Any failure after the photo decodes hands back the original bytes instead: an unreadable
 * or grey watermark, or a failed encode.
 */
#include "imaging/watermark.h"

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imaging/decode.h"
#include "imaging/jpeg_encoding.h"

namespace orlune {

namespace {

constexpr int WATERMARKED_JPEG_QUALITY = 92;

// The watermark with all its channels, 8 bits deep (16-bit files are scaled down); empty
// when it cannot be decoded or is not 8- or 16-bit.
cv::Mat decode_watermark(const std::string& bytes) {
  // cv::Mat sizes are int, so larger inputs cannot be wrapped. The Mat header only points at the
  // string's bytes, and imdecode reads them without writing.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return {};
  cv::Mat watermark;
  try {
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    watermark = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};
  }
  if (watermark.empty()) return {};
  if (watermark.depth() == CV_16U) {
    cv::Mat eight_bit;
    // Scaling by 1/257 maps the 16-bit range exactly onto 0..255, so 65535 becomes 255.
    watermark.convertTo(eight_bit, CV_8U, 1.0 / 257.0);
    return eight_bit;
  }
  return watermark.depth() == CV_8U ? watermark : cv::Mat();
}

// Shrinks the watermark, keeping its aspect, so it fits inside the photo; never enlarges.
cv::Mat fit_inside(const cv::Mat& watermark, const cv::Size& photo) {
  // Example: a 1000x500 watermark on an 800x600 photo gives scale min(0.8, 1.2, 1) = 0.8, so it
  // becomes 800x400.
  const double scale = std::min({static_cast<double>(photo.width) / watermark.cols,
                                 static_cast<double>(photo.height) / watermark.rows, 1.0});
  if (scale >= 1.0) return watermark;
  return resize_area(watermark, scale_size({watermark.cols, watermark.rows}, scale));
}

// Colour × alpha + photo × (1 − alpha) in 32-bit floats, truncated to 8 bits.
void blend_by_alpha(cv::Mat& region, const cv::Mat& watermark) {
  for (int y = 0; y < region.rows; ++y) {
    auto* photo = region.ptr<cv::Vec3b>(y);
    const auto* mark = watermark.ptr<cv::Vec4b>(y);
    for (int x = 0; x < region.cols; ++x) {
      // Alpha 255 replaces the pixel and alpha 0 leaves it. Colour 200 at alpha 128 over 50 gives
      // 125.3, which is stored as 125.
      const float alpha = static_cast<float>(mark[x][3]) / 255.0f;
      const float rest = 1.0f - alpha;
      for (int c = 0; c < 3; ++c) {
        const float mixed = static_cast<float>(mark[x][c]) * alpha + static_cast<float>(photo[x][c]) * rest;
        photo[x][c] = static_cast<uchar>(std::clamp(mixed, 0.0f, 255.0f));
      }
    }
  }
}

}  // namespace

std::string apply_watermark(const std::string& image_bytes, const std::string& watermark_bytes) {
  cv::Mat photo = decode_image_bgr(image_bytes);
  cv::Mat watermark = decode_watermark(watermark_bytes);
  if (watermark.empty() || (watermark.channels() != 3 && watermark.channels() != 4)) return image_bytes;

  watermark = fit_inside(watermark, photo.size());
  // The halves round down, so the 800x400 example starts at (0, 100). region is a view into photo,
  // so mixing writes straight into the picture that gets encoded.
  const int left = (photo.cols - watermark.cols) / 2;
  const int top = (photo.rows - watermark.rows) / 2;
  cv::Mat region = photo(cv::Rect(left, top, watermark.cols, watermark.rows));
  if (watermark.channels() == 4) {
    blend_by_alpha(region, watermark);
  } else {
    cv::addWeighted(region, 0.5, watermark, 0.5, 0.0, region);
  }

  auto jpeg = encode_jpeg(photo, WATERMARKED_JPEG_QUALITY);
  return jpeg ? std::move(*jpeg) : image_bytes;
}

}  // namespace orlune
