/*
 * Resolves the three OCR files under one folder using fixed names. `OcrModelFiles::in` checks them
 * in the order detector, recognizer, dictionary and throws OcrModelMissingError for the first one
 * that is not a regular file. `ocr_models_dir` only appends "ocr" to the models root.
 */
#include "recognition/ocr_models.h"

#include <system_error>

#include "models_root.h"

namespace orlune {
namespace {

constexpr const char* kDetectorFile = "ch_PP-OCRv4_det_infer.onnx";
constexpr const char* kRecognizerFile = "ch_PP-OCRv4_rec_infer.onnx";
constexpr const char* kDictionaryFile = "ppocr_keys_v1.txt";

// The `error_code` overload makes a filesystem error count as a missing file instead of throwing.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

OcrModelMissingError::OcrModelMissingError(const std::filesystem::path& file)
    : std::runtime_error("OCR model file missing: " + file.string() +
                         " (run scripts/setup to install the models, or set ORLUNE_MODELS_DIR)"),
      file_(file) {}

OcrModelFiles OcrModelFiles::in(const std::filesystem::path& ocr_dir) {
  OcrModelFiles files{ocr_dir / kDetectorFile, ocr_dir / kRecognizerFile, ocr_dir / kDictionaryFile};
  for (const auto* file : {&files.detector, &files.recognizer, &files.dictionary}) {
    if (!is_file(*file)) throw OcrModelMissingError(*file);
  }
  return files;
}

std::filesystem::path ocr_models_dir() { return models_root() / "ocr"; }

}  // namespace orlune
