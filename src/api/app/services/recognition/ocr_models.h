#pragma once
// Where the text reader's model files are found.
//
// The models root is $ORLUNE_MODELS_DIR when set; otherwise "models" in the working directory
// when there is such a folder; otherwise the repository's own models/ folder (where
// scripts/setup puts them). The OCR files live in its "ocr" sub-folder.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orlune {

// A model file the text reader needs is not there; what() names the file and the set-up command.
class OcrModelMissingError : public std::runtime_error {
 public:
  explicit OcrModelMissingError(const std::filesystem::path& file);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

struct OcrModelFiles {
  std::filesystem::path detector;     // text detection network (ONNX)
  std::filesystem::path recognizer;   // text recognition network (ONNX)
  std::filesystem::path dictionary;   // one character per line, in the recogniser's class order

  // The files under `ocr_dir`, checked: throws OcrModelMissingError for the first one missing.
  static OcrModelFiles in(const std::filesystem::path& ocr_dir);
};

// The folder holding the OCR models (see above); not checked for existence.
std::filesystem::path ocr_models_dir();

}  // namespace orlune
