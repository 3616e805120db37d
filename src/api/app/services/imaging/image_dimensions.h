#pragma once
// Pixel size of an image in display orientation.
#include <string>

#include "imaging/image_size.h"

namespace orlune {

// (width, height) of the decoded image: a photo whose EXIF orientation turns it a quarter
// reports its upright size. Throws ImageDecodeError.
ImageSize get_image_dimensions(const std::string& image_bytes);

}  // namespace orlune
