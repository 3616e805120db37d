#include "imaging/quality_reduction.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "imaging/decode.h"
#include "imaging/jpeg_encoding.h"
#include "util/text.h"

namespace orlune {

namespace {

constexpr std::array<int, 5> FULL_SIZE_QUALITIES{88, 82, 75, 68, 60};
constexpr double SCALE_STEP = 0.85;
constexpr int SCALE_STEPS = 6;
constexpr int SCALED_QUALITY = 75;
constexpr int LAST_RESORT_QUALITY = 60;
// Linear scale of the preview used to predict encoded sizes.
constexpr double PREVIEW_SCALE = 0.25;

// One stage of the reduction: a run of steps whose encoded size falls as the index grows
// (lower quality at one size, or a smaller size at one quality). The contract is "the first
// step that fits"; trying them in order costs one encode per step. Instead, each round
// estimates every step's size (prior estimates, corrected by the ratio of actual to
// estimated size at the nearest step encoded so far), encodes the first step estimated to
// fit, and stops once step k is known to fit and step k - 1 known not to. With falling sizes
// that is the step the in-order search finds, usually after two or three encodes.
class Stage {
 public:
  using Encode = std::function<std::optional<std::string>(int)>;

  Stage(std::size_t limit, std::vector<double> prior, Encode encode)
      : limit_(limit), prior_(std::move(prior)), encode_(std::move(encode)) {}

  // Records an encoding made elsewhere, so it is not made twice.
  void know(int step, std::optional<std::string> jpeg) { known_[step] = std::move(jpeg); }

  // The encoded size of a step tried so far.
  std::optional<double> known_size(int step) const {
    if (!known_.contains(step) || !known_.at(step)) return std::nullopt;
    return actual(step);
  }

  // The first fitting step's encoding, or nothing when no step fits.
  std::optional<std::string> first_fit() {
    const int count = static_cast<int>(prior_.size());
    for (;;) {
      int step = 0;
      while (step < count && estimate(step) > static_cast<double>(limit_)) ++step;
      if (step == count) {
        if (known_.contains(count - 1)) return std::nullopt;  // the smallest is known too big
        encode(count - 1);
        continue;
      }
      if (!known_.contains(step)) {
        encode(step);
        continue;
      }
      // `step` fits; everything before it is estimated or known not to.
      if (step == 0 || known_.contains(step - 1)) return std::move(known_[step]);
      encode(step - 1);
    }
  }

 private:
  static constexpr double FAILED = 1e300;  // an encoder failure never fits

  double actual(int step) const {
    const auto& jpeg = known_.at(step);
    return jpeg ? static_cast<double>(jpeg->size()) : FAILED;
  }

  double estimate(int step) const {
    if (known_.contains(step)) return actual(step);
    int nearest = -1;
    for (const auto& [known_step, jpeg] : known_) {
      if (jpeg && (nearest < 0 || std::abs(known_step - step) < std::abs(nearest - step))) nearest = known_step;
    }
    if (nearest < 0 || !(prior_[nearest] > 0)) return prior_[step];
    return prior_[step] * actual(nearest) / prior_[nearest];
  }

  void encode(int step) { known_[step] = encode_(step); }

  std::size_t limit_;
  std::vector<double> prior_;
  Encode encode_;
  std::map<int, std::optional<std::string>> known_;
};

double encoded_size(const cv::Mat& image, int quality) {
  const auto jpeg = encode_jpeg(image, quality);
  return jpeg ? static_cast<double>(jpeg->size()) : 1.0;
}

}  // namespace

std::optional<std::size_t> quality_limit_bytes(std::string_view photo_quality) {
  const std::string key = to_lower(trim(photo_quality));
  for (const auto& [name, limit] : QUALITY_LIMIT_BYTES) {
    if (key == name) return limit;
  }
  return std::nullopt;
}

std::string resize_to_quality(const std::string& image_bytes, std::string_view photo_quality) {
  const auto limit = quality_limit_bytes(photo_quality);
  if (!limit) return image_bytes;
  return reduce_to_byte_limit(image_bytes, *limit);
}

std::string reduce_to_byte_limit(const std::string& image_bytes, std::size_t limit_bytes) {
  if (image_bytes.size() <= limit_bytes) return image_bytes;

  const cv::Mat full = decode_image_bgr(image_bytes);
  const ImageSize full_size{full.cols, full.rows};

  // Full size at falling quality. The first step alone settles the common case of a
  // modest original.
  auto at_top_quality = encode_jpeg(full, FULL_SIZE_QUALITIES[0]);
  if (at_top_quality && at_top_quality->size() <= limit_bytes) return std::move(*at_top_quality);
  const double top_quality_size = at_top_quality ? static_cast<double>(at_top_quality->size()) : 0.0;

  // A small preview tells roughly how the size changes with quality and with scale.
  const cv::Mat preview = resize_area(full, scale_size(full_size, PREVIEW_SCALE));
  std::map<int, double> preview_size;
  for (int quality : FULL_SIZE_QUALITIES) preview_size[quality] = encoded_size(preview, quality);
  const auto full_size_estimate = [&](int quality) {
    return preview_size[quality] / preview_size[FULL_SIZE_QUALITIES[0]];  // relative to step 0
  };

  std::vector<double> prior;
  for (int quality : FULL_SIZE_QUALITIES) prior.push_back(full_size_estimate(quality));
  Stage qualities(limit_bytes, prior, [&](int step) { return encode_jpeg(full, FULL_SIZE_QUALITIES[step]); });
  qualities.know(0, std::move(at_top_quality));
  if (auto jpeg = qualities.first_fit()) return std::move(*jpeg);

  // Falling size at one quality, each resized from the full-size pixels. Between the preview
  // and full size, the encoded size follows a power of the scale.
  std::vector<double> scales;
  for (double scale = SCALE_STEP; static_cast<int>(scales.size()) < SCALE_STEPS; scale *= SCALE_STEP) {
    scales.push_back(scale);
  }
  const int scaled_quality_step = 2;
  static_assert(FULL_SIZE_QUALITIES[scaled_quality_step] == SCALED_QUALITY);
  const double at_full_size = qualities.known_size(scaled_quality_step)
                                  .value_or(top_quality_size * full_size_estimate(SCALED_QUALITY));
  const double exponent = std::clamp(
      std::log(at_full_size / preview_size[SCALED_QUALITY]) / std::log(1.0 / PREVIEW_SCALE), 0.5, 2.5);
  prior.clear();
  for (double scale : scales) prior.push_back(at_full_size * std::pow(scale, exponent));

  const auto resized = [&](int step) { return resize_area(full, scale_size(full_size, scales[step])); };
  Stage sizes(limit_bytes, prior, [&](int step) { return encode_jpeg(resized(step), SCALED_QUALITY); });
  if (auto jpeg = sizes.first_fit()) return std::move(*jpeg);

  auto last_resort = encode_jpeg(resized(SCALE_STEPS - 1), LAST_RESORT_QUALITY);
  return last_resort ? std::move(*last_resort) : image_bytes;
}

}  // namespace orlune
