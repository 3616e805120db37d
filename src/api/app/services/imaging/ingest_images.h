#pragma once
// Everything photo ingest derives from one photo, made from a single decode.
#include <string>

#include "imaging/image_errors.h"
#include "imaging/image_size.h"
#include "settings.h"

namespace orlune {

struct IngestImages {
  ImageSize dimensions;         // as get_image_dimensions
  std::string photo_thumbnail;  // as generate_photo_thumbnail
  std::string index_image;      // as generate_index_image
};

// Decodes the photo once, at the smallest JPEG scale that still covers the index image, and
// derives the dimensions, photo thumbnail and index image from those pixels. Sizes are
// exactly those of the single functions; pixels differ from them only by resampling noise.
// Throws ImageDecodeError, ImageEncodeError.
IngestImages derive_ingest_images(const std::string& image_bytes,
                                  const Settings& settings = orlune::settings());

}  // namespace orlune
