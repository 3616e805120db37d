#pragma once
// The deep-learning scene-text reader: a DB text detector and a CTC text recogniser
// (PP-OCRv4 networks) run on ONNX Runtime, CPU only.
#include <memory>

#include "recognition/db_postprocess.h"
#include "recognition/ocr_models.h"
#include "recognition/text_reader.h"

namespace orlune {

struct NeuralTextReaderOptions {
  int intra_op_threads = 0;       // threads per network run; 0 lets the runtime choose
  int detector_side = 1280;           // longer side of the picture the detector sees,
  double detector_max_upscale = 2.0;  // enlarging small pictures by at most this factor
  DbOptions boxes{};
  int recognition_batch = 8;      // text boxes recognised per network run
  double recognition_min_ratio = 320.0 / 48.0;  // narrowest recogniser input, as width / height
};

class NeuralTextReader final : public TextReader {
 public:
  // Loads both networks and the dictionary. Throws OcrModelMissingError when a file is missing
  // and std::runtime_error when the runtime refuses a model.
  explicit NeuralTextReader(const OcrModelFiles& files, const NeuralTextReaderOptions& options = {});
  ~NeuralTextReader() override;
  NeuralTextReader(const NeuralTextReader&) = delete;
  NeuralTextReader& operator=(const NeuralTextReader&) = delete;

  std::vector<TextResult> read(const cv::Mat& bgr, std::string_view allowlist) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlune
