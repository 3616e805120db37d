#include "imaging/ingest_images.h"

#include <algorithm>

#include "imaging/decode.h"
#include "imaging/reduced_jpeg.h"
#include "imaging/thumbnails.h"

namespace orlune {

IngestImages derive_ingest_images(const std::string& image_bytes, const Settings& settings) {
  const ThumbnailLimits thumbnail = resolve_thumbnail_limits(
      {.max_dimension = settings.photo_thumbnail_max_dimension, .jpeg_quality = settings.thumbnail_jpeg_quality},
      settings);
  const ThumbnailLimits index = resolve_thumbnail_limits(
      {.max_dimension = settings.index_image_max_width, .jpeg_quality = settings.thumbnail_jpeg_quality},
      settings);
  // The decode must cover the larger of the two derivatives; a limit of 1 or below needs no
  // detail at all.
  const long long cover = std::max({thumbnail.longest_edge, index.longest_edge, 1LL});
  const DecodedImage decoded = decode_image(image_bytes, {.fit_longest_edge = cover});
  return IngestImages{
      decoded.full_size,
      encode_reduced_jpeg(decoded, thumbnail.longest_edge, thumbnail.jpeg_quality),
      encode_reduced_jpeg(decoded, index.longest_edge, index.jpeg_quality),
  };
}

}  // namespace orlune
