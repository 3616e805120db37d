#pragma once
// Pixel sizes and the one rounding rule every reduction uses.

namespace orlune {

struct ImageSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Each edge multiplied by `scale` (double precision), rounded down, never below 1.
ImageSize scale_size(ImageSize size, double scale);

// The size after bringing the longest edge down to `limit` (scale = limit / longest edge);
// an image already within the limit keeps its size, it is never enlarged.
ImageSize fit_longest_edge(ImageSize size, long long limit);

}  // namespace orlune
