#pragma once
// Small images made in code for the imaging tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orlune::test {

// Quadrant colours of the orientation fixture, BGR.
inline const cv::Vec3b RED{0, 0, 255};
inline const cv::Vec3b GREEN{0, 255, 0};
inline const cv::Vec3b BLUE{255, 0, 0};
inline const cv::Vec3b WHITE{255, 255, 255};

std::string encode(const cv::Mat& image, const std::string& extension, const std::vector<int>& params = {});
std::string jpeg(const cv::Mat& image, int quality = 95);
std::string png(const cv::Mat& image);

// A width × height image whose four quadrants are RED, GREEN (top) and BLUE, WHITE (bottom).
cv::Mat quadrants(int width, int height);
// Smooth gradients plus uniform noise of the given amplitude (0 to 255), reproducible.
cv::Mat textured(int width, int height, int noise_amplitude, unsigned seed = 7);
// Random colour blocks of block × block pixels: detail that survives downscaling.
cv::Mat blocky_noise(int width, int height, int block, unsigned seed = 11);
cv::Mat solid(int width, int height, const cv::Scalar& colour, int type = CV_8UC3);

// The JPEG with an EXIF block whose orientation tag is `orientation`.
std::string with_exif_orientation(const std::string& jpeg_bytes, int orientation);
// A PNG header that claims width × height RGB pixels, followed by a tiny pixel stream.
std::string png_claiming(std::uint32_t width, std::uint32_t height);
// An 8-bit grey-and-alpha PNG (a type OpenCV cannot write), every pixel (grey, alpha).
std::string grey_alpha_png(int width, int height, std::uint8_t grey, std::uint8_t alpha);
// A BMP header that claims width × height 24-bit pixels with almost no pixel data.
std::string bmp_claiming(std::int32_t width, std::int32_t height);
// A GIF with a four-colour palette (BGR entries), `indices` row by row, and an optional
// transparent index.
std::string palette_gif(int width, int height, const std::vector<cv::Vec3b>& palette,
                        const std::vector<std::uint8_t>& indices, std::optional<int> transparent_index);
// A CMYK JPEG (Adobe convention: stored values are 255 minus the ink) filled with `cmyk_ink`
// on the left half and `right_ink` on the right half; ink values 0 (none) to 255 (full).
std::string cmyk_jpeg(int width, int height, cv::Vec4b left_ink, cv::Vec4b right_ink);

// Mean absolute difference per channel value between two images of one size.
double mean_abs_difference(const cv::Mat& a, const cv::Mat& b);
// The BGR pixel average over a square of `radius` around (x, y).
cv::Vec3d mean_colour(const cv::Mat& image, int x, int y, int radius = 2);
bool near(const cv::Vec3d& actual, const cv::Vec3b& expected, double tolerance);

std::string read_file(const std::string& path);

}  // namespace orlune::test
