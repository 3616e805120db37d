#pragma once
// Decoding image bytes into 8-bit BGR pixels in display orientation. The one place where
// callers outside this folder meet OpenCV types from the imaging code.
//
// libvips reads first (JPEG, PNG, WebP, GIF, TIFF, HEIC when the installed libvips has it):
// the EXIF orientation is applied, an alpha channel is dropped (not blended), grey, palette,
// 16-bit and CMYK images become 8-bit three-channel colour. When libvips cannot read the
// bytes, OpenCV decodes them as a colour image. An image whose header claims more than
// `max_pixels` pixels is refused with ImageTooLargeError before its pixels are allocated.
#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "imaging/image_errors.h"
#include "imaging/image_size.h"

namespace orlune {

// Twice 89,478,485: larger than any camera's photo, small enough to bound decoding memory
// (about 512 MiB of BGR pixels).
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 178'956'970;

struct DecodeOptions {
  // When positive, the caller will bring the longest edge down to this many pixels (as
  // fit_longest_edge computes). A JPEG may then be decoded at 1/2, 1/4 or 1/8 scale (DCT
  // scaling) as long as the result still covers that reduced size in both edges.
  long long fit_longest_edge = 0;
  std::int64_t max_pixels = MAX_IMAGE_PIXELS;
};

struct DecodedImage {
  cv::Mat bgr;          // CV_8UC3, display orientation; smaller than full_size after DCT scaling
  ImageSize full_size;  // display-orientation size of the image at full resolution
};

// Throws ImageDecodeError ("Unable to decode image bytes", ": empty input" for zero bytes)
// and ImageTooLargeError.
DecodedImage decode_image(const std::string& bytes, const DecodeOptions& options = {});

// The pixels of decode_image: CV_8UC3 in BGR order, display orientation.
cv::Mat decode_image_bgr(const std::string& bytes, const DecodeOptions& options = {});

}  // namespace orlune
