// Thumbnails, index and card images, dimensions, and the one-decode ingest path.
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_fixtures.h"
#include "imaging/decode.h"
#include "imaging/image_dimensions.h"
#include "imaging/ingest_images.h"
#include "imaging/thumbnails.h"

namespace orlune {
namespace {

using namespace orlune::test;

cv::Size size_of(const std::string& jpeg_bytes) { return decode_image_bgr(jpeg_bytes).size(); }

// A generated image must start with a JPEG start-of-image marker and carry no EXIF block, so its
// orientation must already be applied to the pixels.
bool is_plain_jpeg(const std::string& bytes) {
  return bytes.starts_with("\xFF\xD8") && bytes.find("Exif") == std::string::npos;
}

// Orientation 6 turns the 800 × 600 quadrants upright as 600 × 800, which moves the bottom-left
// blue quadrant to the top left and the top-left red one to the top right.
TEST(ThumbnailTest, QuarterTurnedPhotoGivesUprightThumbnail) {
  const std::string photo = with_exif_orientation(jpeg(quadrants(800, 600)), 6);
  const Settings defaults;

  EXPECT_EQ(get_image_dimensions(photo), (ImageSize{600, 800}));
  const std::string thumbnail = generate_photo_thumbnail(photo, defaults);
  ASSERT_TRUE(is_plain_jpeg(thumbnail));
  const cv::Mat pixels = decode_image_bgr(thumbnail);
  // The default settings are expected to bring the longest edge from 800 down to 480.
  ASSERT_EQ(pixels.size(), cv::Size(360, 480));
  EXPECT_TRUE(near(mean_colour(pixels, 20, 20), BLUE, 12));
  EXPECT_TRUE(near(mean_colour(pixels, 340, 20), RED, 12));
}

// Each form scales to its own setting keeping the aspect ratio: 1000 × 400 to width 120 gives 120
// × 48, to 250 gives 250 × 100, to 90 gives 90 × 36; 300 × 200 to 120 gives 120 × 80.
TEST(ThumbnailTest, NamedFormsUseTheirSettingsAndNeverEnlarge) {
  Settings settings;
  settings.photo_thumbnail_max_dimension = 120;
  settings.index_image_max_width = 250;
  settings.card_thumbnail_max_width = 90;
  settings.thumbnail_jpeg_quality = 80;
  const std::string landscape = jpeg(textured(1000, 400, 10));
  const std::string small = png(textured(300, 200, 10));
  const std::string line = png(solid(5000, 1, cv::Scalar(10, 200, 30)));
  const struct {
    const char* name;
    // All three generators share this signature, so one table drives them.
    std::string (*make)(const std::string&, const Settings&);
    const std::string& input;
    cv::Size expected;
  } cases[] = {
      {"photo thumbnail", generate_photo_thumbnail, landscape, {120, 48}},
      {"index image", generate_index_image, landscape, {250, 100}},
      {"card image", generate_card_thumbnail, landscape, {90, 36}},
      {"3:2 image", generate_photo_thumbnail, small, {120, 80}},
      {"height never 0", generate_index_image, line, {250, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = c.make(c.input, settings);
    EXPECT_TRUE(is_plain_jpeg(out));
    EXPECT_EQ(size_of(out), c.expected);
  }
  // With the defaults: 300 × 200 stays 300 × 200 (re-encoded), 5000 × 1 gives 960 × 1.
  const Settings defaults;
  const std::string kept = generate_photo_thumbnail(small, defaults);
  EXPECT_TRUE(is_plain_jpeg(kept));
  EXPECT_EQ(size_of(kept), cv::Size(300, 200));
  // The default index width is expected to be 960; 5000 × 1 scales to 960 × 0.19, kept at one row.
  EXPECT_EQ(size_of(generate_index_image(line, defaults)), cv::Size(960, 1));
}

// The cases expect max_dimension to win over max_width, max_width to win over settings, and a size
// of 0 to count as unset, while a quality of 0 is taken as given.
TEST(ThumbnailTest, LimitAndQualityResolveFromRequestThenSettings) {
  Settings settings;
  settings.photo_thumbnail_max_width = 200;
  settings.thumbnail_jpeg_quality = 80;
  const struct {
    ThumbnailRequest request;
    long long longest_edge;
    long long quality;
  } cases[] = {
      {{}, 200, 80},
      {{.max_width = 300}, 300, 80},
      {{.max_width = 300, .max_dimension = 500}, 500, 80},
      {{.max_width = 300, .max_dimension = 0}, 300, 80},
      {{.max_width = 0, .max_dimension = 0}, 200, 80},
      {{.jpeg_quality = 0}, 200, 0},
      {{.jpeg_quality = 55}, 200, 55},
  };
  for (const auto& c : cases) {
    const ThumbnailLimits limits = resolve_thumbnail_limits(c.request, settings);
    EXPECT_EQ(limits.longest_edge, c.longest_edge);
    EXPECT_EQ(limits.jpeg_quality, c.quality);
  }
  const std::string photo = jpeg(textured(640, 480, 10));
  // The settings' 200 applies to the longest edge: 640 × 480 becomes 200 × 150, and a request of
  // 100 gives 100 × 75.
  EXPECT_EQ(size_of(generate_thumbnail(photo, {}, settings)), cv::Size(200, 150));
  EXPECT_EQ(size_of(generate_thumbnail(photo, {.max_width = 100}, settings)), cv::Size(100, 75));
  // A lower quality gives a smaller file of the same size.
  EXPECT_LT(generate_thumbnail(photo, {.jpeg_quality = 10}, settings).size(),
            generate_thumbnail(photo, {.jpeg_quality = 95}, settings).size());
}

TEST(ThumbnailTest, UndecodableInputFails) {
  // Both garbage and empty input must throw ImageDecodeError rather than return an empty image.
  EXPECT_THROW(generate_photo_thumbnail("definitely not an image", Settings{}), ImageDecodeError);
  EXPECT_THROW(get_image_dimensions(""), ImageDecodeError);
}

// The DCT-scaled decode must not change what a viewer sees. Reference: a full decode
// resized in one step. The fast thumbnail may differ from it by about as much as JPEG
// encoding at that quality already changes the reference, not more.
double mean_squared_error(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  // Squaring in 8 bits would saturate (20² clips to 255), so the difference becomes float first;
  // the sum is then averaged over every channel value.
  difference.convertTo(difference, CV_32F);
  const cv::Scalar sum = cv::sum(difference.mul(difference));
  return (sum[0] + sum[1] + sum[2]) / (static_cast<double>(a.total()) * a.channels());
}

// Takes up to five JPEGs from the shared data folder when it exists, in directory order, and
// always adds one generated 2000 × 1500 photo so the test runs without that folder.
std::vector<std::string> real_or_generated_photos() {
  std::vector<std::string> photos;
  const std::filesystem::path folder = std::filesystem::path(ORLUNE_SHARED_DATA_DIR) / "rbnr-set1";
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".JPG" || entry.path().extension() == ".jpg") {
        photos.push_back(read_file(entry.path().string()));
      }
      if (photos.size() == 5) break;
    }
  }
  photos.push_back(jpeg(textured(2000, 1500, 60), 92));
  return photos;
}

TEST(ThumbnailTest, ScaledDecodingDiffersLessThanTheJpegEncodingItself) {
  for (const std::string& photo : real_or_generated_photos()) {
    const cv::Mat full = decode_image_bgr(photo);
    // For 2000 × 1500 the limit is 400 and the reference is 400 × 300.
    const long long limit = std::max(full.cols, full.rows) / 5;  // forces a 1/4 DCT scale
    const ImageSize target = fit_longest_edge({full.cols, full.rows}, limit);
    cv::Mat reference;
    cv::resize(full, reference, cv::Size(target.width, target.height), 0, 0, cv::INTER_AREA);

    const cv::Mat fast = decode_image_bgr(generate_thumbnail(photo, {.max_dimension = limit}, Settings{}));
    // Re-encoding the reference at quality 80 measures the error JPEG alone adds; the scaled path
    // may be at most 2.5 times that.
    const cv::Mat plain = decode_image_bgr(jpeg(reference, 80));
    ASSERT_EQ(fast.size(), reference.size());
    EXPECT_LT(mean_squared_error(fast, reference), 2.5 * mean_squared_error(plain, reference));
  }
}

// The inputs cover an EXIF-rotated JPEG (orientation 8), a PNG and a small JPEG; sizes must match
// exactly, pixels only to PSNR above 35 dB, since the shared decode and the separate calls may
// encode slightly different pixels.
TEST(IngestImagesTest, OneDecodeGivesTheSingleFunctionsResults) {
  Settings settings;
  for (const std::string& photo : {with_exif_orientation(jpeg(textured(3000, 2000, 40)), 8),
                                   png(textured(700, 500, 40)), jpeg(textured(400, 300, 40))}) {
    const IngestImages images = derive_ingest_images(photo, settings);
    EXPECT_EQ(images.dimensions, get_image_dimensions(photo));
    const cv::Mat thumbnail = decode_image_bgr(images.photo_thumbnail);
    const cv::Mat index = decode_image_bgr(images.index_image);
    const cv::Mat single_thumbnail = decode_image_bgr(generate_photo_thumbnail(photo, settings));
    const cv::Mat single_index = decode_image_bgr(generate_index_image(photo, settings));
    ASSERT_EQ(thumbnail.size(), single_thumbnail.size());
    ASSERT_EQ(index.size(), single_index.size());
    EXPECT_GT(cv::PSNR(thumbnail, single_thumbnail), 35.0);
    EXPECT_GT(cv::PSNR(index, single_index), 35.0);
  }
  // An empty input must fail the combined path just as it fails the single functions.
  EXPECT_THROW(derive_ingest_images("", settings), ImageDecodeError);
}

}  // namespace
}  // namespace orlune
