#pragma once
// A decoded image brought down to a longest-edge limit and encoded as JPEG: the common tail
// of every thumbnail-like derivative.
#include <string>

#include "imaging/decode.h"

namespace orlune {

// The image at fit_longest_edge(full size, limit), resized with pixel-area interpolation from
// whatever resolution it was decoded at, encoded at `quality`. Throws ImageEncodeError
// "Unable to encode thumbnail".
std::string encode_reduced_jpeg(const DecodedImage& decoded, long long limit, long long quality);

}  // namespace orlune
