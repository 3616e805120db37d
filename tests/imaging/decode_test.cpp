// Decoding: display orientation, colour models reduced to 8-bit BGR, DCT-scaled decoding,
// and bad input refused with typed errors.
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_fixtures.h"
#include "imaging/decode.h"
#include "imaging/image_dimensions.h"

namespace orlune {
namespace {

using namespace orlune::test;

// One EXIF orientation tag, the size the image should have once shown, and the colour expected in
// each displayed corner.
struct OrientationCase {
  int orientation;
  cv::Size display;
  cv::Vec3b top_left, top_right, bottom_left, bottom_right;
};

class OrientationTest : public ::testing::TestWithParam<OrientationCase> {};

// Stored 64 × 32 with RED GREEN over BLUE WHITE; each tag must put the corners where a
// viewer shows them.
TEST_P(OrientationTest, PixelsArriveInDisplayOrientation) {
  const OrientationCase& c = GetParam();
  // The stored image is 64 × 32 in quadrants; only the orientation tag differs between cases.
  const std::string bytes = with_exif_orientation(jpeg(quadrants(64, 32)), c.orientation);

  const cv::Mat bgr = decode_image_bgr(bytes);

  ASSERT_EQ(bgr.type(), CV_8UC3);
  ASSERT_EQ(bgr.size(), c.display);
  // Corners are sampled 4 pixels in from each edge; the tolerance of 12 allows for JPEG loss.
  const int right = bgr.cols - 4, bottom = bgr.rows - 4;
  EXPECT_TRUE(near(mean_colour(bgr, 4, 4), c.top_left, 12)) << mean_colour(bgr, 4, 4);
  EXPECT_TRUE(near(mean_colour(bgr, right, 4), c.top_right, 12)) << mean_colour(bgr, right, 4);
  EXPECT_TRUE(near(mean_colour(bgr, 4, bottom), c.bottom_left, 12)) << mean_colour(bgr, 4, bottom);
  EXPECT_TRUE(near(mean_colour(bgr, right, bottom), c.bottom_right, 12)) << mean_colour(bgr, right, bottom);
  // The dimensions reported without decoding must match the displayed size too.
  EXPECT_EQ(get_image_dimensions(bytes), (ImageSize{c.display.width, c.display.height}));
}

// For tag 6, the stored 64 × 32 becomes 32 × 64, and BLUE, stored bottom-left, ends up top-left;
// the last argument names each instance after its tag.
INSTANTIATE_TEST_SUITE_P(
    ExifTags, OrientationTest,
    ::testing::Values(OrientationCase{1, {64, 32}, RED, GREEN, BLUE, WHITE},
                      OrientationCase{2, {64, 32}, GREEN, RED, WHITE, BLUE},
                      OrientationCase{3, {64, 32}, WHITE, BLUE, GREEN, RED},
                      OrientationCase{4, {64, 32}, BLUE, WHITE, RED, GREEN},
                      OrientationCase{5, {32, 64}, RED, BLUE, GREEN, WHITE},
                      OrientationCase{6, {32, 64}, BLUE, RED, WHITE, GREEN},
                      OrientationCase{7, {32, 64}, WHITE, GREEN, BLUE, RED},
                      OrientationCase{8, {32, 64}, GREEN, WHITE, RED, BLUE}),
    [](const auto& info) { return "Orientation" + std::to_string(info.param.orientation); });

// Colour channels are kept as stored whatever the alpha, so a fully transparent pixel keeps its
// colour.
TEST(DecodeTest, AlphaIsDroppedNotBlended) {
  cv::Mat rgba(2, 2, CV_8UC4);
  rgba.at<cv::Vec4b>(0, 0) = {10, 20, 30, 0};      // fully transparent
  rgba.at<cv::Vec4b>(0, 1) = {200, 100, 50, 255};  // fully opaque
  rgba.at<cv::Vec4b>(1, 0) = {90, 80, 70, 128};
  rgba.at<cv::Vec4b>(1, 1) = {1, 2, 3, 4};

  const cv::Mat bgr = decode_image_bgr(png(rgba));

  ASSERT_EQ(bgr.type(), CV_8UC3);
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), (cv::Vec3b{10, 20, 30}));
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1), (cv::Vec3b{200, 100, 50}));
  EXPECT_EQ(bgr.at<cv::Vec3b>(1, 0), (cv::Vec3b{90, 80, 70}));
}

TEST(DecodeTest, ColourModelsBecomeEightBitBgr) {
  // 16-bit samples are cut down to their high byte: 0x4000 gives 64, and 0x1000, 0x8000 and 0xFF00
  // give 16, 128 and 255, within a tolerance of 1.
  cv::Mat grey16(4, 4, CV_16UC1, cv::Scalar(0x4000));
  cv::Mat colour16(4, 4, CV_16UC3, cv::Scalar(0x1000, 0x8000, 0xFF00));
  cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(77));
  const std::vector<cv::Vec3b> palette{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {9, 9, 9}};
  const struct {
    const char* name;
    std::string bytes;
    cv::Vec3b expected_top_left;
    double tolerance;
  } cases[] = {
      {"16-bit grey PNG", png(grey16), {64, 64, 64}, 1},
      {"16-bit colour PNG", png(colour16), {16, 128, 255}, 1},
      {"grey PNG", png(grey), {77, 77, 77}, 0},
      {"grey JPEG", jpeg(grey), {77, 77, 77}, 2},
      {"palette GIF with transparency", palette_gif(2, 2, palette, {0, 1, 2, 3}, 3), {0, 0, 255}, 0},
      {"CMYK JPEG without ink", cmyk_jpeg(16, 16, {0, 0, 0, 0}, {0, 0, 0, 255}), {255, 255, 255}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat bgr = decode_image_bgr(c.bytes);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_TRUE(near(cv::Vec3d(bgr.at<cv::Vec3b>(0, 0)), c.expected_top_left, c.tolerance))
        << bgr.at<cv::Vec3b>(0, 0);
  }
  // The palette's other entries and the black (full K) half of the CMYK image.
  const cv::Mat gif = decode_image_bgr(palette_gif(2, 2, palette, {0, 1, 2, 3}, 3));
  EXPECT_EQ(gif.at<cv::Vec3b>(0, 1), (cv::Vec3b{0, 255, 0}));
  EXPECT_EQ(gif.at<cv::Vec3b>(1, 0), (cv::Vec3b{255, 0, 0}));
  const cv::Mat cmyk = decode_image_bgr(cmyk_jpeg(16, 16, {0, 0, 0, 0}, {0, 0, 0, 255}));
  // The full-K half must come out dark: the norm of its mean colour stays below 120.
  EXPECT_LT(cv::norm(mean_colour(cmyk, 13, 8)), 120.0) << mean_colour(cmyk, 13, 8);
}

TEST(DecodeTest, JpegMayBeDecodedSmallerButStillCoversTheTarget) {
  const std::string bytes = jpeg(textured(1600, 1200, 20));
  // For each fit, the decoded image must be at least the target size but narrower than twice the
  // larger of the target width and 200; for fit 100 that allows fewer than 400 columns.
  for (long long fit : {100LL, 300LL, 900LL, 1600LL}) {
    SCOPED_TRACE(fit);
    const DecodedImage decoded = decode_image(bytes, {.fit_longest_edge = fit});
    const ImageSize target = fit_longest_edge({1600, 1200}, fit);
    // full_size always reports the original size, whatever the decode scale.
    EXPECT_EQ(decoded.full_size, (ImageSize{1600, 1200}));
    EXPECT_GE(decoded.bgr.cols, target.width);
    EXPECT_GE(decoded.bgr.rows, target.height);
    EXPECT_LT(decoded.bgr.cols, 2 * std::max(target.width, 200));  // scaling actually happened
  }
  // Quarter-turned photos scale by their stored edges and still arrive upright.
  const std::string turned = with_exif_orientation(jpeg(quadrants(1600, 800)), 6);
  // Stored 1600 × 800 with tag 6, the image is 800 × 1600 upright, and fitting the longest edge to
  // 200 gives exactly 100 × 200.
  const DecodedImage decoded = decode_image(turned, {.fit_longest_edge = 200});
  EXPECT_EQ(decoded.full_size, (ImageSize{800, 1600}));
  EXPECT_EQ(decoded.bgr.size(), cv::Size(100, 200));
  // The stored top-left RED appears at the top right after the quarter turn, as in the tag 6
  // orientation case.
  EXPECT_TRUE(near(mean_colour(decoded.bgr, 80, 10), RED, 12));
}

TEST(DecodeTest, EveryAcceptedFormatGivesTheSamePixels) {
  // libvips reads most of these; BMP and PPM have no libvips loader here and reach OpenCV.
  const cv::Mat original = quadrants(40, 20);
  const struct {
    const char* name;
    std::string bytes;
    double tolerance;
  } cases[] = {
      {"PNG", png(original), 0},
      {"lossless WebP", encode(original, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}), 0},
      {"TIFF", encode(original, ".tiff"), 0},
      {"BMP", encode(original, ".bmp"), 0},
      {"PPM", encode(original, ".ppm"), 0},
      {"progressive JPEG", encode(original, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_QUALITY, 95}), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat bgr = decode_image_bgr(c.bytes);
    ASSERT_EQ(bgr.size(), original.size());
    EXPECT_LE(mean_abs_difference(bgr, original), c.tolerance);
  }
}

TEST(DecodeTest, BadInputGivesTypedErrors) {
  const std::string good = jpeg(textured(200, 150, 30));
  EXPECT_THROW(
      {
        try {
          decode_image_bgr("");
        } catch (const ImageDecodeError& error) {
          // Empty input has its own message; the other junk below gets the generic one.
          EXPECT_STREQ(error.what(), "Unable to decode image bytes: empty input");
          throw;
        }
      },
      ImageDecodeError);
  // The junk is text, five 0xFF bytes, the first 100 bytes of a real JPEG, and an eight-byte
  // header with nothing after it.
  for (const std::string& junk : {std::string("not an image at all"), std::string(5, '\xFF'),
                                  good.substr(0, 100), std::string("\x89PNG\r\n\x1a\n", 8)}) {
    EXPECT_THROW(
        {
          try {
            decode_image_bgr(junk);
          } catch (const ImageDecodeError& error) {
            EXPECT_STREQ(error.what(), "Unable to decode image bytes");
            throw;
          }
        },
        ImageDecodeError);
  }
  // Decompression bombs are refused from the header, whichever decoder reads it.
  EXPECT_THROW(decode_image_bgr(png_claiming(100000, 100000)), ImageTooLargeError);
  EXPECT_THROW(decode_image_bgr(bmp_claiming(100000, 100000)), ImageDecodeError);
  // The limit is inclusive: 200 × 150 = 30000 pixels passes with max_pixels 30000 and fails with
  // 29999.
  EXPECT_THROW(decode_image(good, {.max_pixels = 200 * 150 - 1}), ImageTooLargeError);
  EXPECT_NO_THROW(decode_image(good, {.max_pixels = 200 * 150}));
}

TEST(DecodeTest, TruncatedJpegKeepsWhatArrived) {
  // A photo cut off part-way (an interrupted upload): libvips refuses it, OpenCV then keeps
  // the rows that arrived and fills the rest.
  const cv::Mat original = textured(320, 240, 40);
  const std::string whole = jpeg(original, 90);
  for (double kept : {0.3, 0.6, 0.95}) {
    SCOPED_TRACE(kept);
    // Only the kept share of the bytes is passed in, yet the full 320 × 240 size must come back
    // and the first 16 rows must stay close to the original.
    const cv::Mat bgr = decode_image_bgr(whole.substr(0, static_cast<size_t>(whole.size() * kept)));
    ASSERT_EQ(bgr.size(), cv::Size(320, 240));
    EXPECT_LT(mean_abs_difference(bgr.rowRange(0, 16), original.rowRange(0, 16)), 12.0);
  }
}

TEST(DecodeTest, RegressionInputsFromFuzzingDecodeOrFailCleanly) {
  const std::filesystem::path folder = std::filesystem::path(ORLUNE_IMAGING_FIXTURES_DIR) / "fuzz";
  // The folder is optional; without it the test is skipped instead of failing.
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no fuzz regression inputs in " << folder;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().string());
    // Each input must either decode to 8-bit BGR or throw ImageDecodeError; any other exception
    // fails the test.
    try {
      const cv::Mat bgr = decode_image_bgr(read_file(entry.path().string()));
      EXPECT_EQ(bgr.type(), CV_8UC3);
    } catch (const ImageDecodeError&) {
    }
  }
}

}  // namespace
}  // namespace orlune
