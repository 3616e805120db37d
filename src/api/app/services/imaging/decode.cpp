/*
 * Decodes encoded image bytes into a BGR matrix together with its size. libvips is tried first;
 * OpenCV decodes only when the libvips attempt returns nothing. For OpenCV, its own decompression
 * limit is set from MAX_IMAGE_PIXELS once per process, and the per-call max_pixels is checked
 * after decoding. Empty input or an unusable result raises ImageDecodeError.
 */
#include "imaging/decode.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imaging/vips_decoder.h"

namespace orlune {

namespace {

// OpenCV reads its own decompression-bomb limit once, on its first decode. Unless the
// environment already sets one, make it ours so the fallback decoder is bounded alike.
void bound_opencv_decoding() {
  static std::once_flag once;
  // The final setenv argument 0 keeps a value that the environment already sets.
  std::call_once(once, [] {
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(MAX_IMAGE_PIXELS).c_str(), 0);
  });
}

cv::Mat decode_with_opencv(const std::string& bytes) {
  try {
    // Wraps the bytes without copying them; imdecode only reads them. Decoder exceptions become an
    // empty matrix, which the caller treats as a decode failure.
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                         const_cast<char*>(bytes.data()));
    return cv::imdecode(buffer, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return {};
  }
}

}  // namespace

DecodedImage decode_image(const std::string& bytes, const DecodeOptions& options) {
  if (bytes.empty()) throw ImageDecodeError("Unable to decode image bytes: empty input");
  bound_opencv_decoding();
  if (auto decoded = decode_with_vips(bytes, options)) return std::move(*decoded);

  // The matrix wrapper takes an int column count, so inputs larger than INT32_MAX bytes skip
  // OpenCV and fail as undecodable.
  cv::Mat bgr = bytes.size() <= static_cast<size_t>(INT32_MAX) ? decode_with_opencv(bytes) : cv::Mat();
  // Any result other than 8-bit three-channel data is treated as undecodable.
  if (bgr.empty() || bgr.type() != CV_8UC3) throw ImageDecodeError("Unable to decode image bytes");
  // The area is computed in 64 bits: 50000 by 50000 is 2.5e9 pixels, more than an int can hold.
  if (static_cast<std::int64_t>(bgr.cols) * bgr.rows > options.max_pixels) {
    throw ImageTooLargeError(bgr.cols, bgr.rows, options.max_pixels);
  }
  const ImageSize size{bgr.cols, bgr.rows};
  return DecodedImage{std::move(bgr), size};
}

cv::Mat decode_image_bgr(const std::string& bytes, const DecodeOptions& options) {
  // Returns only the matrix; the size is dropped.
  return decode_image(bytes, options).bgr;
}

}  // namespace orlune
