// Photos that are not photos, or odd ones, through the real engines: never a crash.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "recognition/bib_reader.h"
#include "settings.h"

namespace orlune {
namespace {

// Encodes a synthetic picture as PNG bytes, the form that extract_bib_numbers takes.
std::string png(const cv::Mat& picture) {
  std::vector<unsigned char> bytes;
  cv::imencode(".png", picture, bytes);
  return {bytes.begin(), bytes.end()};
}

// Parameterised over engine names, so each case runs once per engine.
class BibBadInput : public ::testing::TestWithParam<std::string> {
 protected:
  Settings settings_for_engine() const {
    Settings s;
    s.bib_ocr_engine = GetParam();
    return s;
  }
};

TEST_P(BibBadInput, BytesThatAreNotAnImageReadNothing) {
  const Settings s = settings_for_engine();
  // Empty input, plain text and an 11-byte string that is not a full picture must each give no
  // numbers, and no error.
  EXPECT_TRUE(extract_bib_numbers("", false, s).empty());
  EXPECT_TRUE(extract_bib_numbers("not an image at all, just text", false, s).empty());
  EXPECT_TRUE(extract_bib_numbers(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), false, s).empty());
}

TEST_P(BibBadInput, BlankTinyAndStripImagesReadNothing) {
  const Settings s = settings_for_engine();
  // An all-black picture, a single white pixel and very wide or very tall flat-colour strips push
  // resizing and cropping to their extremes.
  EXPECT_TRUE(extract_bib_numbers(png(cv::Mat::zeros(600, 800, CV_8UC3)), false, s).empty());
  EXPECT_TRUE(extract_bib_numbers(png(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255))), false, s).empty());
  EXPECT_TRUE(extract_bib_numbers(png(cv::Mat(200, 10000, CV_8UC3, cv::Scalar(30, 200, 90))), false, s).empty());
  EXPECT_TRUE(extract_bib_numbers(png(cv::Mat(10000, 3, CV_8UC3, cv::Scalar(30, 200, 90))), false, s).empty());
  // Grey and 4-channel files are read as colour pictures.
  EXPECT_TRUE(extract_bib_numbers(png(cv::Mat(50, 60, CV_8UC1, cv::Scalar(128))), false, s).empty());
  // This call passes true for the per-thread reader, while the other calls pass false.
  EXPECT_TRUE(extract_bib_numbers(png(cv::Mat(50, 60, CV_8UC4, cv::Scalar(1, 2, 3, 0))), true, s).empty());
}

// Runs every case with auto, neural and tesseract.
INSTANTIATE_TEST_SUITE_P(Engines, BibBadInput, ::testing::Values("auto", "neural", "tesseract"));

}  // namespace
}  // namespace orlune
