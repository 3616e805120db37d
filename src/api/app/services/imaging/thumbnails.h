#pragma once
// Bounded-size JPEG derivatives: the general thumbnail and its three named forms (photo
// thumbnail, index image, card image).
#include <optional>
#include <string>

#include "imaging/image_errors.h"
#include "settings.h"

namespace orlune {

// Limits a caller may give generate_thumbnail; absent values come from the settings.
struct ThumbnailRequest {
  std::optional<long long> max_width = std::nullopt;
  std::optional<long long> max_dimension = std::nullopt;
  std::optional<long long> jpeg_quality = std::nullopt;
};

// The longest-edge limit and JPEG quality a request stands for: the limit is max_dimension
// when given and not 0, else max_width when given and not 0, else photo_thumbnail_max_width;
// the quality is jpeg_quality when given (0 included), else thumbnail_jpeg_quality.
struct ThumbnailLimits {
  long long longest_edge = 0;
  long long jpeg_quality = 0;
};
ThumbnailLimits resolve_thumbnail_limits(const ThumbnailRequest& request, const Settings& settings);

// JPEG bytes whose longest edge is at most the resolved limit; never enlarged, always
// re-encoded. Throws ImageDecodeError, ImageEncodeError ("Unable to encode thumbnail").
std::string generate_thumbnail(const std::string& image_bytes, const ThumbnailRequest& request = {},
                               const Settings& settings = orlune::settings());

// Longest edge photo_thumbnail_max_dimension, quality thumbnail_jpeg_quality.
std::string generate_photo_thumbnail(const std::string& image_bytes,
                                     const Settings& settings = orlune::settings());

// Longest edge index_image_max_width (the longest edge despite the name), quality
// thumbnail_jpeg_quality.
std::string generate_index_image(const std::string& image_bytes,
                                 const Settings& settings = orlune::settings());

// Longest edge card_thumbnail_max_width, quality thumbnail_jpeg_quality.
std::string generate_card_thumbnail(const std::string& image_bytes,
                                    const Settings& settings = orlune::settings());

}  // namespace orlune
