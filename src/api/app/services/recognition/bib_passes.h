#pragma once
// The steps of reading bib numbers from a decoded picture, with the recognisers passed in, so
// each step can be run on its own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "recognition/text_reader.h"

namespace orlune {

struct Settings;

// Characters the scene-text reader may return for bibs: digits, both letter cases, the hyphen.
inline constexpr std::string_view BIB_OCR_ALLOWLIST =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

// The recognisers one read uses. `text_reader` is asked for its reader once per photo and may
// throw (a reader that cannot be created); `word_reader` answers null when Tesseract is not
// available.
struct BibEngines {
  std::function<const TextReader&()> text_reader;
  std::function<WordReader*()> word_reader;
};

// The picture itself when at most `bib_ocr_max_width` wide, else scaled down to that width
// (each side truncated, at least 1) with area interpolation.
cv::Mat _resize_for_ocr(const cv::Mat& bgr, const Settings& settings);

// First text-reader pass: the valid tokens read with at least `min_confidence`, and the region
// around their boxes (union widened by `margin` of its size on each side, clamped to the picture).
struct BibCropPass {
  std::vector<std::string> tokens;
  std::optional<cv::Rect> crop;
};
BibCropPass _smart_bib_crop(const TextReader& reader, const cv::Mat& bgr, double min_confidence, double margin,
                            long long min_length);

// Both text-reader passes, de-duplicated. Errors of the first pass give an empty list; errors of
// the second pass leave the first-pass tokens.
std::vector<std::string> _extract_bib_neural(const TextReader& reader, const cv::Mat& bgr, const Settings& settings);

// Tesseract on the fixed chest region (grey, 3x bicubic, Otsu): at most one token.
std::vector<std::string> _extract_bib_tesseract_crop(const cv::Mat& bgr, const Settings& settings, WordReader* reader);

// The whole read of a decoded BGR picture, by `bib_ocr_engine`.
std::vector<std::string> read_bib_numbers(const cv::Mat& bgr, const Settings& settings, const BibEngines& engines);

}  // namespace orlune
