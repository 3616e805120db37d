#pragma once
// Reducing an original to the byte limit of a photo-quality key ("1mb" to "5mb").
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/image_errors.h"

namespace orlune {

inline constexpr std::array<std::pair<std::string_view, std::size_t>, 5> QUALITY_LIMIT_BYTES{{
    {"1mb", 1048576},
    {"2mb", 2097152},
    {"3mb", 3145728},
    {"4mb", 4194304},
    {"5mb", 5242880},
}};

// The byte limit of a photo-quality key (trimmed, any letter case); nothing for "original"
// and every other value, which mean no limit.
std::optional<std::size_t> quality_limit_bytes(std::string_view photo_quality);

// The input unchanged when the key has no limit or the input is within it; otherwise a JPEG
// re-encoding (display orientation, no EXIF) chosen by these steps, the first that fits:
// full size at quality 88, 82, 75, 68, 60; then at scales 0.85, 0.85², ... 0.85⁶ at quality
// 75; else the smallest scale at quality 60 even when still over the limit. Throws
// ImageDecodeError when a reduction is needed and the bytes cannot be decoded.
std::string resize_to_quality(const std::string& image_bytes, std::string_view photo_quality);

// The steps of resize_to_quality for any byte limit.
std::string reduce_to_byte_limit(const std::string& image_bytes, std::size_t limit_bytes);

}  // namespace orlune
