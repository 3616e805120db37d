#pragma once
// What the bib reader asks of a text recogniser: read the text in a BGR picture (a scene-text
// reader), or read one prepared word (a classic OCR engine).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orlune {

struct TextPoint {
  float x = 0;
  float y = 0;
};

// One piece of text found in a picture: its four corners (clockwise from the top left, in
// pixels of the picture read), the text and a confidence in 0..1.
struct TextResult {
  std::array<TextPoint, 4> box{};
  std::string text;
  double confidence = 0;
};

// A scene-text reader. `read` may be called from several threads at once.
class TextReader {
 public:
  virtual ~TextReader() = default;
  // Finds and reads the text in `bgr` (8-bit, 3 channels). Only characters of `allowlist` are
  // ever returned; an empty allow-list means every character the reader knows.
  virtual std::vector<TextResult> read(const cv::Mat& bgr, std::string_view allowlist) const = 0;
};

// A reader of one word on a prepared (grey, binarised) picture. One instance per thread.
class WordReader {
 public:
  virtual ~WordReader() = default;
  // The word read, or nothing when the engine failed.
  virtual std::optional<std::string> read_word(const cv::Mat& grey) = 0;
};

}  // namespace orlune
