#pragma once
// Tesseract OCR through its library: reads a prepared picture as one word, digits and capital
// letters only (engine mode 3, page mode 8).
#include <memory>

#include "recognition/text_reader.h"

namespace orlune {

class TesseractWordReader final : public WordReader {
 public:
  // Starts Tesseract with the English data. Throws std::runtime_error when the library cannot
  // start (no English data found).
  TesseractWordReader();
  ~TesseractWordReader() override;
  TesseractWordReader(const TesseractWordReader&) = delete;
  TesseractWordReader& operator=(const TesseractWordReader&) = delete;

  // `grey` is 8-bit, one channel. Nothing when Tesseract fails.
  std::optional<std::string> read_word(const cv::Mat& grey) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The calling thread's Tesseract reader, started on first use; null when Tesseract is not
// available on this machine.
WordReader* thread_tesseract_reader();

}  // namespace orlune
