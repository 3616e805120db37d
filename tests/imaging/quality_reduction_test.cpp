// Reduction of an original to a photo-quality byte limit.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_fixtures.h"
#include "imaging/decode.h"
#include "imaging/quality_reduction.h"

namespace orlune {
namespace {

using namespace orlune::test;

std::string uncompressed_png(const cv::Mat& image) {
  return encode(image, ".png", {cv::IMWRITE_PNG_COMPRESSION, 0});
}

// Every encoding the reduction may try, in the contract's order: full size at quality 88,
// 82, 75, 68, 60; scales 0.85 to 0.85⁶ at quality 75; the last resort at quality 60.
std::vector<std::string> every_step(const std::string& bytes) {
  const cv::Mat full = decode_image_bgr(bytes);
  std::vector<std::string> steps;
  for (int quality : {88, 82, 75, 68, 60}) steps.push_back(jpeg(full, quality));
  double scale = 0.85;
  cv::Mat resized;
  for (int step = 0; step < 6; ++step) {
    const ImageSize size = scale_size({full.cols, full.rows}, scale);
    cv::resize(full, resized, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    steps.push_back(jpeg(resized, 75));
    scale *= 0.85;
  }
  steps.push_back(jpeg(resized, 60));
  return steps;
}

// What trying the steps strictly one after another returns.
std::string first_fit(const std::vector<std::string>& steps, std::size_t limit) {
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    if (steps[i].size() <= limit) return steps[i];
  }
  return steps.back();
}

TEST(QualityReductionTest, KeysAreTrimmedCaseFreeAndOnlyTheTableLimits) {
  const struct {
    const char* key;
    std::optional<std::size_t> limit;
  } cases[] = {{"1mb", 1048576},    {"2mb", 2097152}, {"3MB", 3145728}, {" 4mb\t", 4194304},
               {"5mb", 5242880},    {"original", {}}, {"7mb", {}},      {"", {}},
               {"2 mb", {}},        {"mb", {}}};
  for (const auto& c : cases) EXPECT_EQ(quality_limit_bytes(c.key), c.limit) << c.key;
}

TEST(QualityReductionTest, InputWithinLimitOrWithoutLimitComesBackUnchanged) {
  const std::string png_of_1_5_mb = uncompressed_png(textured(720, 720, 255));  // about 1.5 MB
  ASSERT_GT(png_of_1_5_mb.size(), 1'400'000u);
  ASSERT_LT(png_of_1_5_mb.size(), 2'097'152u);
  for (const char* key : {"original", "7mb", " 2MB ", "anything"}) {
    EXPECT_EQ(resize_to_quality(png_of_1_5_mb, key), png_of_1_5_mb) << key;
  }
  // No reduction needed means no decoding either.
  const std::string junk(3'000'000, 'x');
  EXPECT_EQ(resize_to_quality(junk, "original"), junk);
  EXPECT_THROW(resize_to_quality(junk, "2mb"), ImageDecodeError);
}

TEST(QualityReductionTest, OverLimitInputBecomesJpegWithinTheLimit) {
  const std::string photo = with_exif_orientation(jpeg(textured(1400, 1000, 255), 100), 6);
  ASSERT_GT(photo.size(), 2'097'152u);
  const std::string reduced = resize_to_quality(photo, " 2MB ");
  EXPECT_LE(reduced.size(), 2'097'152u);
  EXPECT_TRUE(reduced.starts_with("\xFF\xD8"));
  EXPECT_EQ(reduced.find("Exif"), std::string::npos);
  EXPECT_EQ(decode_image_bgr(reduced).size(), cv::Size(1000, 1400));  // upright, full size
}

// The shortcut search must land on exactly the step the one-by-one order picks, whichever
// step that is, the over-the-limit last resort included.
TEST(QualityReductionTest, PicksTheSameStepAsTryingEachInTurn) {
  for (const cv::Mat& image : {textured(600, 450, 90), blocky_noise(300, 520, 3)}) {
    const std::string input = uncompressed_png(image);
    const std::vector<std::string> steps = every_step(input);
    // Every step's own size as the limit, so each step is the answer once, and one byte
    // below the smallest encoding, which leaves only the last resort.
    std::vector<std::size_t> limits;
    for (size_t i = 0; i + 1 < steps.size(); ++i) limits.push_back(steps[i].size());
    size_t smallest = steps.front().size();
    for (const std::string& step : steps) smallest = std::min(smallest, step.size());
    limits.push_back(smallest - 1);

    for (std::size_t limit : limits) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(reduce_to_byte_limit(input, limit), first_fit(steps, limit));
    }
    const std::string over = reduce_to_byte_limit(input, smallest - 1);
    EXPECT_GT(over.size(), smallest - 1);
    double smallest_scale = 0.85;
    for (int step = 1; step < 6; ++step) smallest_scale *= 0.85;
    const ImageSize last = scale_size({image.cols, image.rows}, smallest_scale);
    EXPECT_EQ(decode_image_bgr(over).size(), cv::Size(last.width, last.height));
  }
}

}  // namespace
}  // namespace orlune
