/*
 * Builds bounded JPEG thumbnails. A request is resolved against the settings into a longest-edge
 * limit and a quality. That limit lets decode_image pick a reduced JPEG scale, and
 * encode_reduced_jpeg resizes and encodes the pixels. The named generators differ only in which
 * setting supplies max_dimension.
 */
#include "imaging/thumbnails.h"

#include "imaging/decode.h"
#include "imaging/reduced_jpeg.h"

namespace orlune {

ThumbnailLimits resolve_thumbnail_limits(const ThumbnailRequest& request, const Settings& settings) {
  ThumbnailLimits limits;
  // A zero max_dimension counts as absent, so {max_dimension 0, max_width 800} resolves to 800.
  if (request.max_dimension && *request.max_dimension != 0) {
    limits.longest_edge = *request.max_dimension;
  } else if (request.max_width && *request.max_width != 0) {
    limits.longest_edge = *request.max_width;
  } else {
    limits.longest_edge = settings.photo_thumbnail_max_width;
  }
  // Quality has no zero check: an explicit 0 is kept.
  limits.jpeg_quality = request.jpeg_quality.value_or(settings.thumbnail_jpeg_quality);
  return limits;
}

std::string generate_thumbnail(const std::string& image_bytes, const ThumbnailRequest& request,
                               const Settings& settings) {
  const ThumbnailLimits limits = resolve_thumbnail_limits(request, settings);
  const DecodedImage decoded =
      decode_image(image_bytes, {.fit_longest_edge = limits.longest_edge > 0 ? limits.longest_edge : 0});
  return encode_reduced_jpeg(decoded, limits.longest_edge, limits.jpeg_quality);
}

std::string generate_photo_thumbnail(const std::string& image_bytes, const Settings& settings) {
  return generate_thumbnail(image_bytes, {.max_dimension = settings.photo_thumbnail_max_dimension,
                                          .jpeg_quality = settings.thumbnail_jpeg_quality},
                            settings);
}

std::string generate_index_image(const std::string& image_bytes, const Settings& settings) {
  return generate_thumbnail(image_bytes, {.max_dimension = settings.index_image_max_width,
                                          .jpeg_quality = settings.thumbnail_jpeg_quality},
                            settings);
}

std::string generate_card_thumbnail(const std::string& image_bytes, const Settings& settings) {
  return generate_thumbnail(image_bytes, {.max_dimension = settings.card_thumbnail_max_width,
                                          .jpeg_quality = settings.thumbnail_jpeg_quality},
                            settings);
}

}  // namespace orlune
