// The pieces of the scene-text reader: CTC decoding with an allow-list, DB box extraction,
// model lookup, and the real networks on a rendered number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "recognition/bib_reader.h"
#include "recognition/text_reader_pool.h"
#include "settings.h"

#include "recognition/ctc_decoder.h"
#include "recognition/db_postprocess.h"
#include "recognition/neural_text_reader.h"
#include "recognition/ocr_models.h"

namespace orlune {
namespace {

// Classes: 0 blank, 1 "中", 2 "1", 3 "2", 4 space.
std::vector<float> steps(const std::vector<std::vector<float>>& rows) {
  std::vector<float> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(CtcDecoder, CollapsesRepeatsSkipsBlanksAndIgnoresClassesOutsideTheAllowList) {
  CtcDecoder decoder({"中", "1", "2"});
  ASSERT_EQ(decoder.class_count(), 5u);
  const std::vector<int> digits = decoder.allowed_classes("0123456789");
  EXPECT_EQ(digits, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(decoder.allowed_classes("").size(), 5u);

  const auto scores = steps({
      {0.1f, 0.0f, 0.8f, 0.1f, 0.0f},  // 1
      {0.1f, 0.0f, 0.8f, 0.1f, 0.0f},  // 1 again: collapsed
      {0.9f, 0.0f, 0.1f, 0.0f, 0.0f},  // blank
      {0.2f, 0.0f, 0.6f, 0.2f, 0.0f},  // 1 after a blank: a new character
      {0.1f, 0.7f, 0.05f, 0.15f, 0.0f},  // "中" wins overall, "2" among the allowed
  });
  const DecodedText all = decoder.decode(scores.data(), 5, decoder.allowed_classes(""));
  EXPECT_EQ(all.text, "11中");
  const DecodedText allowed = decoder.decode(scores.data(), 5, digits);
  EXPECT_EQ(allowed.text, "112");
  // Probabilities renormalised among the allowed classes (0.8, 0.6, 0.15 / 0.3), combined as
  // their product to the power 2/sqrt(3).
  EXPECT_NEAR(allowed.confidence, std::pow(0.8 * 0.6 * 0.5, 2 / std::sqrt(3.0)), 1e-6);
  const auto sure = steps({{0.0f, 0.0f, 1.0f, 0.0f, 0.0f}});
  EXPECT_NEAR(decoder.decode(sure.data(), 1, digits).confidence, 1.0, 1e-9);
  const DecodedText blank = decoder.decode(scores.data() + 10, 1, digits);
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(blank.confidence, 0.0);
}

TEST(DbBoxes, FindsATextRegionGrownBackAndScaledToTheSource) {
  cv::Mat probability = cv::Mat::zeros(64, 128, CV_32FC1);
  probability(cv::Rect(20, 20, 40, 10)).setTo(0.9f);  // map pixels 20..59 x 20..29
  probability(cv::Rect(100, 50, 2, 2)).setTo(0.9f);   // too small to keep
  const auto boxes = db_boxes(probability, cv::Size(256, 128), DbOptions{});
  ASSERT_EQ(boxes.size(), 1u);
  const TextQuad& q = boxes[0];
  // The region (39 x 9 between pixel centres) grows by area * 1.5 / perimeter ~ 5.6 map pixels.
  EXPECT_NEAR(q[0].x, (20 - 5.6) * 2, 3);
  EXPECT_NEAR(q[0].y, (20 - 5.6) * 2, 3);
  EXPECT_NEAR(q[2].x, (59 + 5.6) * 2, 3);
  EXPECT_NEAR(q[2].y, (29 + 5.6) * 2, 3);
  EXPECT_LT(q[0].x, q[1].x);
  EXPECT_LT(q[1].y, q[2].y);
  EXPECT_TRUE(db_boxes(cv::Mat::zeros(64, 64, CV_32FC1), cv::Size(64, 64), DbOptions{}).empty());
}

class ModelsDirOverride {
 public:
  explicit ModelsDirOverride(const std::string& dir) {
    if (const char* old = std::getenv("ORLUNE_MODELS_DIR")) previous_ = old;
    ::setenv("ORLUNE_MODELS_DIR", dir.c_str(), 1);
  }
  ~ModelsDirOverride() {
    if (previous_) ::setenv("ORLUNE_MODELS_DIR", previous_->c_str(), 1);
    else ::unsetenv("ORLUNE_MODELS_DIR");
  }

 private:
  std::optional<std::string> previous_;
};

TEST(OcrModels, AMissingFileIsNamedWithTheSetUpCommand) {
  const auto empty = std::filesystem::temp_directory_path() / "orlune-bibs-no-models";
  std::filesystem::create_directories(empty / "ocr");
  ModelsDirOverride override_dir(empty.string());
  EXPECT_EQ(ocr_models_dir(), empty / "ocr");
  try {
    OcrModelFiles::in(ocr_models_dir());
    FAIL() << "expected OcrModelMissingError";
  } catch (const OcrModelMissingError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find((empty / "ocr" / "ch_PP-OCRv4_det_infer.onnx").string()), std::string::npos) << message;
    EXPECT_NE(message.find("scripts/setup"), std::string::npos) << message;
  }
  std::filesystem::remove_all(empty);
}

TEST(OcrModels, ReadingWithoutModelsFailsLoudlyInsteadOfFallingBackToTesseract) {
  const auto empty = std::filesystem::temp_directory_path() / "orlune-bibs-no-models-2";
  std::filesystem::create_directories(empty);
  ModelsDirOverride override_dir(empty.string());
  std::vector<unsigned char> png;
  cv::imencode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar(255, 255, 255)), png);
  Settings s;  // "auto"
  // A fresh thread has no reader yet, so it tries to create one from the empty folder.
  std::thread worker([&] {
    EXPECT_THROW(extract_bib_numbers(std::string(png.begin(), png.end()), true, s), OcrModelMissingError);
    EXPECT_THROW(thread_text_reader(), OcrModelMissingError);  // not remembered as built
  });
  worker.join();
  std::filesystem::remove_all(empty);
}

TEST(NeuralTextReader, ReadsARenderedNumberWithItsBox) {
  NeuralTextReader reader(OcrModelFiles::in(ocr_models_dir()));
  cv::Mat picture(300, 500, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(picture, "4821", cv::Point(120, 190), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(0, 0, 0), 8);
  const auto results = reader.read(picture, "0123456789");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "4821");
  EXPECT_GT(results[0].confidence, 0.9);
  EXPECT_LE(results[0].confidence, 1.0);
  for (const auto& p : results[0].box) {
    EXPECT_GT(p.x, 90);
    EXPECT_LT(p.x, 440);
    EXPECT_GT(p.y, 90);
    EXPECT_LT(p.y, 220);
  }
  // The allow-list is applied while decoding: with letters only, no digit comes back.
  for (const auto& r : reader.read(picture, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    EXPECT_EQ(r.text.find_first_of("0123456789"), std::string::npos) << r.text;
  }
}

}  // namespace
}  // namespace orlune
