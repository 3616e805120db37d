/*
 * Turns a BGR picture into bib tokens. read_bib_numbers scales the picture down, then the engine
 * decides the path. The text reader runs twice, once on the whole picture and once on the region
 * around the first tokens, and its results are de-duplicated. Tesseract runs once on a fixed chest
 * region. "auto" falls back to Tesseract only when the text reader finds nothing, and an unknown
 * engine gives an empty list. All coordinates refer to the scaled picture.
 */
#include "recognition/bib_passes.h"

#include <algorithm>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "recognition/bib_tokens.h"
#include "settings.h"
#include "util/text.h"

namespace orlune {
namespace {

// Rows or columns [begin, end) of a side of `length` pixels, from fractions, kept inside it.
std::pair<int, int> fraction_span(int length, double begin, double end) {
  // Example: length 1000 with fractions 0.3 and 1.2 gives [300, 1000); a negative fraction gives
  // 0.
  const auto at = [length](double fraction) {
    const double pixels = static_cast<double>(length) * fraction;
    return static_cast<int>(std::clamp(pixels, 0.0, static_cast<double>(length)));
  };
  return {at(begin), at(end)};
}

}  // namespace

cv::Mat _resize_for_ocr(const cv::Mat& bgr, const Settings& s) {
  // A limit of zero or less turns scaling off. Example: a limit of 1280 on a 4000x3000 picture
  // gives scale 0.32 and a 1280x960 result.
  if (s.bib_ocr_max_width <= 0 || bgr.cols <= s.bib_ocr_max_width) return bgr;
  const double scale = static_cast<double>(s.bib_ocr_max_width) / bgr.cols;
  const int width = std::max(1, static_cast<int>(bgr.cols * scale));
  const int height = std::max(1, static_cast<int>(bgr.rows * scale));
  cv::Mat resized;
  cv::resize(bgr, resized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return resized;
}

BibCropPass _smart_bib_crop(const TextReader& reader, const cv::Mat& bgr, double min_confidence, double margin,
                            long long min_length) {
  BibCropPass pass;
  int left = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::max();
  int right = std::numeric_limits<int>::min(), bottom = std::numeric_limits<int>::min();
  // Tokens are kept in reading order, repeats included, and only accepted results widen the union
  // of boxes.
  for (const TextResult& result : reader.read(bgr, BIB_OCR_ALLOWLIST)) {
    std::string token = normalize_bib(result.text);
    if (result.confidence < min_confidence || !is_valid_bib_token(token, min_length)) continue;
    float min_x = result.box[0].x, max_x = result.box[0].x, min_y = result.box[0].y, max_y = result.box[0].y;
    for (const TextPoint& p : result.box) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    // Float corners are truncated toward zero when stored.
    left = std::min(left, static_cast<int>(min_x));
    top = std::min(top, static_cast<int>(min_y));
    right = std::max(right, static_cast<int>(max_x));
    bottom = std::max(bottom, static_cast<int>(max_y));
    pass.tokens.push_back(std::move(token));
  }
  if (pass.tokens.empty()) return pass;

  // w and h are at least 1, so a box of zero width or height still gets a margin. Example: a union
  // of x 100..300 and y 50..90 with margin 0.5 gives w 200 and h 40. The crop then runs from (0,
  // 30) to (400, 110), with each side clamped to the picture.
  const int w = std::max(right - left, 1);
  const int h = std::max(bottom - top, 1);
  const int crop_left = std::max(0, static_cast<int>(left - margin * w));
  const int crop_top = std::max(0, static_cast<int>(top - margin * h));
  const int crop_right = std::min(bgr.cols, static_cast<int>(right + margin * w));
  const int crop_bottom = std::min(bgr.rows, static_cast<int>(bottom + margin * h));
  // A crop emptied by clamping is left unset, which skips the second pass.
  if (crop_right > crop_left && crop_bottom > crop_top) {
    pass.crop = cv::Rect(crop_left, crop_top, crop_right - crop_left, crop_bottom - crop_top);
  }
  return pass;
}

std::vector<std::string> _extract_bib_neural(const TextReader& reader, const cv::Mat& bgr, const Settings& s) {
  BibCropPass first;
  try {
    first = _smart_bib_crop(reader, bgr, s.bib_neural_min_conf, s.bib_crop_expand, s.bib_min_length);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> found = std::move(first.tokens);
  if (first.crop) {
    try {
      // The crop is a view into bgr. Second-pass tokens follow the first-pass ones, so a token
      // read by both passes is kept once, at its first-pass position before sorting.
      const cv::Mat crop = bgr(*first.crop);
      for (const TextResult& result : reader.read(crop, BIB_OCR_ALLOWLIST)) {
        std::string token = normalize_bib(result.text);
        if (result.confidence >= s.bib_neural_second_pass_conf && is_valid_bib_token(token, s.bib_min_length)) {
          found.push_back(std::move(token));
        }
      }
    } catch (const std::exception&) {
      // The first-pass tokens stand.
    }
  }
  return _dedupe_bibs(found, s);
}

std::vector<std::string> _extract_bib_tesseract_crop(const cv::Mat& bgr, const Settings& s, WordReader* reader) {
  if (reader == nullptr || bgr.empty()) return {};
  try {
    const auto [row_begin, row_end] = fraction_span(bgr.rows, s.bib_crop_top, s.bib_crop_bottom);
    const auto [col_begin, col_end] = fraction_span(bgr.cols, s.bib_crop_left, s.bib_crop_right);
    if (row_end <= row_begin || col_end <= col_begin) return {};
    const cv::Mat region = bgr(cv::Range(row_begin, row_end), cv::Range(col_begin, col_end));

    cv::Mat grey, enlarged, binary;
    cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    // The picture is enlarged three times before Otsu's threshold, which ignores the given 0 and
    // picks its own level. The word reader then gets a black-and-white picture.
    cv::resize(grey, enlarged, cv::Size(), 3.0, 3.0, cv::INTER_CUBIC);
    cv::threshold(enlarged, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);

    // The whole region is read as one word, so at most one token comes back.
    const std::optional<std::string> text = reader->read_word(binary);
    if (!text) return {};
    std::string token = normalize_bib(*text);
    if (!is_valid_bib_token(token, s.bib_min_length)) return {};
    return {std::move(token)};
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> read_bib_numbers(const cv::Mat& bgr, const Settings& s, const BibEngines& engines) {
  if (bgr.empty()) return {};
  const cv::Mat picture = _resize_for_ocr(bgr, s);
  const std::string engine = to_lower(trim(s.bib_ocr_engine));
  if (engine == "auto" || engine == "neural") {
    // A reader that cannot be created is the caller's problem, so it is not caught here.
    const TextReader& reader = engines.text_reader();
    std::vector<std::string> tokens = _extract_bib_neural(reader, picture, s);
    // "neural" returns its result even when empty, while "auto" goes on to Tesseract.
    if (!tokens.empty() || engine == "neural") return tokens;
  }
  if (engine == "auto" || engine == "tesseract") {
    // An unset word_reader function is treated like an unavailable Tesseract.
    return _extract_bib_tesseract_crop(picture, s, engines.word_reader ? engines.word_reader() : nullptr);
  }
  return {};
}

}  // namespace orlune
