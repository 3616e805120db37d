/*
 * Scales pixel sizes: fit_longest_edge turns the longest edge and a limit into one factor, and
 * scale_size applies that factor to each edge, flooring it and keeping it at least 1.
 */
#include "imaging/image_size.h"

#include <algorithm>
#include <cmath>

namespace orlune {

namespace {
int scaled_edge(int edge, double scale) {
  const double scaled = std::floor(static_cast<double>(edge) * scale);
  if (!(scaled >= 1.0)) return 1;  // also catches NaN
  return static_cast<int>(scaled);
}
}  // namespace

ImageSize scale_size(ImageSize size, double scale) {
  return {scaled_edge(size.width, scale), scaled_edge(size.height, scale)};
}

ImageSize fit_longest_edge(ImageSize size, long long limit) {
  const int longest = std::max(size.width, size.height);
  if (longest <= limit) return size;
  // Example: 4000 x 3000 with limit 1000 gives scale 0.25, so 1000 x 750; a 3-pixel edge at that
  // scale floors to 0 and becomes 1.
  return scale_size(size, static_cast<double>(limit) / static_cast<double>(longest));
}

}  // namespace orlune
