/*
 * Sizes the output from full_size, not from the decoded pixels, so a DCT-shrunk decode gives the
 * same JPEG dimensions as a full decode.
 */
#include "imaging/reduced_jpeg.h"

#include "imaging/jpeg_encoding.h"

namespace orlune {

std::string encode_reduced_jpeg(const DecodedImage& decoded, long long limit, long long quality) {
  const ImageSize target = fit_longest_edge(decoded.full_size, limit);
  auto jpeg = encode_jpeg(resize_area(decoded.bgr, target), quality);
  if (!jpeg) throw ImageEncodeError("Unable to encode thumbnail");
  return std::move(*jpeg);
}

}  // namespace orlune
