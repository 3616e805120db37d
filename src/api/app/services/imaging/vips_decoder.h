#pragma once
// The libvips side of decoding (see decode.h for the contract).
#include <optional>
#include <string>

#include "imaging/decode.h"

namespace orlune {

// The decoded image, or nothing when libvips cannot read the bytes (unknown format, damaged
// or truncated data). Throws ImageTooLargeError when the header claims too many pixels.
std::optional<DecodedImage> decode_with_vips(const std::string& bytes, const DecodeOptions& options);

// Starts libvips once per process (idempotent, thread-safe). False when it cannot start.
bool ensure_vips_started();

}  // namespace orlune
