#pragma once
// Errors of the image functions. Callers that only care whether an image could be read catch
// ImageDecodeError (which includes the too-large refusal).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orlune {

// Bytes that no decoder could read; what() is "Unable to decode image bytes" (with ": empty
// input" appended for zero bytes).
class ImageDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An image whose header claims more pixels than the decoder accepts (a decompression bomb).
// Refused before any pixel memory is allocated.
class ImageTooLargeError : public ImageDecodeError {
 public:
  ImageTooLargeError(std::int64_t width, std::int64_t height, std::int64_t max_pixels)
      : ImageDecodeError("Unable to decode image bytes: image of " + std::to_string(width) +
                         " x " + std::to_string(height) + " pixels exceeds the limit of " +
                         std::to_string(max_pixels) + " pixels"),
        width_(width),
        height_(height) {}
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }

 private:
  std::int64_t width_;
  std::int64_t height_;
};

// The JPEG encoder refused a derivative; what() is "Unable to encode thumbnail".
class ImageEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orlune
