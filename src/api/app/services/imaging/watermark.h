#pragma once
// Stamping a watermark over the centre of a photo.
#include <string>

#include "imaging/image_errors.h"

namespace orlune {

// JPEG bytes (quality 92) of the photo in display orientation with the watermark laid over
// its centre, shrunk to fit the photo when larger (aspect kept, never enlarged). A watermark
// with alpha is blended by its alpha; one of three colour channels is mixed half and half.
// The photo bytes come back unchanged when the watermark cannot be decoded, is grey-scale
// (with or without alpha), or the result cannot be encoded. Throws ImageDecodeError when
// the photo cannot be decoded.
std::string apply_watermark(const std::string& image_bytes, const std::string& watermark_bytes);

}  // namespace orlune
