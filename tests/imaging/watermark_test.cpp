// Watermarks: fitting, centring, alpha and half-and-half blending, unusable watermarks.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "image_fixtures.h"
#include "imaging/decode.h"
#include "imaging/watermark.h"

namespace orlune {
namespace {

using namespace orlune::test;

// The 400 × 100 watermark without alpha is fitted to the 200-wide photo as 200 × 50 and centred
// vertically at top (300 - 50) / 2 = 125, so rows 129 and 170 fall inside it and rows 120 and 179
// outside.
TEST(WatermarkTest, LargerWatermarkShrinksToPhotoWidthAndIsCentred) {
  const std::string photo = png(solid(200, 300, cv::Scalar(0, 0, 0)));
  const std::string watermark = png(solid(400, 100, cv::Scalar(255, 255, 255)));

  const std::string stamped = apply_watermark(photo, watermark);

  ASSERT_TRUE(stamped.starts_with("\xFF\xD8"));
  const cv::Mat pixels = decode_image_bgr(stamped);
  ASSERT_EQ(pixels.size(), cv::Size(200, 300));
  // 200 × 50 at left 0, top 125: half white over black is 128.
  const cv::Vec3b half{128, 128, 128}, black{0, 0, 0};
  for (int x : {2, 100, 197}) {
    EXPECT_TRUE(near(mean_colour(pixels, x, 129, 1), half, 3)) << x;
    EXPECT_TRUE(near(mean_colour(pixels, x, 170, 1), half, 3)) << x;
    EXPECT_TRUE(near(mean_colour(pixels, x, 120, 1), black, 3)) << x;
    EXPECT_TRUE(near(mean_colour(pixels, x, 179, 1), black, 3)) << x;
  }
}

// A 40 × 20 watermark on a 100 × 80 photo stays unscaled at left (100 - 40) / 2 = 30, top 30: x 35
// is in the transparent half, x 62 in the opaque half, x 74 past the right edge, y 25 above the
// top.
TEST(WatermarkTest, AlphaDecidesPerPixelAndSmallWatermarkKeepsItsSize) {
  const cv::Mat photo = solid(100, 80, cv::Scalar(0, 160, 0));
  cv::Mat watermark(20, 40, CV_8UC4);
  watermark(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(0, 0, 255, 0));     // transparent red
  watermark(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(255, 0, 0, 255));  // opaque blue
  cv::Mat watermark16;
  // Scaling by 257 maps 255 to 65535, so the 16-bit copy holds the same colours and alpha and must
  // produce the same result.
  watermark.convertTo(watermark16, CV_16U, 257.0);

  for (const std::string& mark : {png(watermark), png(watermark16)}) {
    const cv::Mat pixels = decode_image_bgr(apply_watermark(png(photo), mark));
    // Placed at left 30, top 30, unscaled.
    EXPECT_TRUE(near(mean_colour(pixels, 35, 40), {0, 160, 0}, 4)) << mean_colour(pixels, 35, 40);
    EXPECT_TRUE(near(mean_colour(pixels, 62, 40), {255, 0, 0}, 4)) << mean_colour(pixels, 62, 40);
    EXPECT_TRUE(near(mean_colour(pixels, 74, 40), {0, 160, 0}, 4)) << mean_colour(pixels, 74, 40);
    EXPECT_TRUE(near(mean_colour(pixels, 62, 25), {0, 160, 0}, 4)) << mean_colour(pixels, 62, 25);
  }
}

TEST(WatermarkTest, PartialAlphaBlendsAndTruncates) {
  // 100 × 0.4 + 200 × 0.6 = 160 exactly; a lossless check needs the blend before JPEG, so
  // compare against a flat area well inside the watermark with a small tolerance.
  const cv::Mat photo = solid(64, 64, cv::Scalar(200, 200, 200));
  // Alpha 102 is 0.4 of 255; the 32 × 32 watermark is centred over pixels 16 to 47, so (32, 32) is
  // far from its edges.
  const cv::Mat watermark = solid(32, 32, cv::Scalar(100, 100, 100, 102), CV_8UC4);
  const cv::Mat pixels = decode_image_bgr(apply_watermark(png(photo), png(watermark)));
  EXPECT_TRUE(near(mean_colour(pixels, 32, 32), {160, 160, 160}, 2)) << mean_colour(pixels, 32, 32);
}

// Each unusable watermark, a single-channel grey PNG included, must return the photo's original
// bytes, not a re-encoded copy.
TEST(WatermarkTest, UnusableWatermarkLeavesPhotoBytesUntouched) {
  const std::string photo = png(solid(50, 40, cv::Scalar(1, 2, 3)));
  const struct {
    const char* name;
    std::string watermark;
  } cases[] = {
      {"not an image", "this is not a picture"},
      {"empty", ""},
      {"grey-scale", png(solid(10, 10, cv::Scalar(200), CV_8UC1))},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_watermark(photo, c.watermark), photo) << c.name;
}

TEST(WatermarkTest, GreyWithAlphaArrivesAsColourWithAlphaAndIsApplied) {
  // OpenCV reads a grey-and-alpha PNG as four channels, so it blends like a colour one.
  const std::string photo = png(solid(40, 40, cv::Scalar(0, 0, 0)));
  // The 20 × 20 opaque watermark lands on pixels 10 to 29 of the 40 × 40 photo, so (20, 20) is
  // inside it and (4, 4) is not.
  const cv::Mat pixels = decode_image_bgr(apply_watermark(photo, grey_alpha_png(20, 20, 200, 255)));
  EXPECT_TRUE(near(mean_colour(pixels, 20, 20), {200, 200, 200}, 3)) << mean_colour(pixels, 20, 20);
  EXPECT_TRUE(near(mean_colour(pixels, 4, 4), {0, 0, 0}, 3)) << mean_colour(pixels, 4, 4);
}

TEST(WatermarkTest, UndecodablePhotoFails) {
  // Unlike an unusable watermark, an undecodable photo throws instead of being passed back
  // unchanged.
  EXPECT_THROW(apply_watermark("no photo here", png(solid(4, 4, cv::Scalar(1, 2, 3)))), ImageDecodeError);
}

}  // namespace
}  // namespace orlune
