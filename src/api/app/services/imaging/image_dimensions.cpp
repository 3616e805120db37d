#include "imaging/image_dimensions.h"

#include "imaging/decode.h"

namespace orlune {

ImageSize get_image_dimensions(const std::string& image_bytes) {
  // The whole image is still decoded (damaged data fails as it would for a thumbnail), but
  // a JPEG only at 1/8 scale: the size reported is the full-resolution one.
  return decode_image(image_bytes, {.fit_longest_edge = 1}).full_size;
}

}  // namespace orlune
