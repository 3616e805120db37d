/*
 * Reads scene text in two network passes. First, the detector turns the resized picture into a
 * probability map, which `db_boxes` converts to quads in source coordinates. Each quad is warped
 * into an upright crop. The crops are sorted by aspect ratio and recognized in batches, and the
 * CTC decoder restricts output to the allowlist's classes. Results keep the detector's order and
 * drop boxes that decoded to empty text. Impl owns the two sessions, their first input and output
 * names, the decoder and the CPU memory info; `read` is const because the sessions are mutable.
 */
#include "recognition/neural_text_reader.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <onnxruntime_cxx_api.h>
#include <opencv2/imgproc.hpp>

#include "recognition/ctc_decoder.h"

namespace orlune {
namespace {

// Every recognizer input is 48 pixels tall; only the width varies per batch.
constexpr int kRecognizerHeight = 48;
constexpr float kRecognizerMaxRatio = 50.0f;           // longer lines are squeezed to this

// The runtime environment shared by every reader of the process. Never destroyed, so readers
// that outlive it at process exit (shared or per-thread) still release their sessions safely.
Ort::Env& ort_env() {
  static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "orlune-ocr");
  return *env;
}

// Each run uses `threads` threads inside an operator and runs operators one at a time. A runtime
// load failure is rethrown as `std::runtime_error` naming the model path.
Ort::Session open_session(const std::filesystem::path& model, int threads) {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  try {
    return Ort::Session(ort_env(), model.c_str(), options);
  } catch (const Ort::Exception& e) {
    throw std::runtime_error("Cannot load the OCR model " + model.string() + ": " + e.what());
  }
}

// Only the first input or output name is taken. Both networks are run with exactly one input and
// one output.
std::string io_name(Ort::Session& session, bool input) {
  Ort::AllocatorWithDefaultOptions allocator;
  auto name = input ? session.GetInputNameAllocated(0, allocator) : session.GetOutputNameAllocated(0, allocator);
  return name.get();
}

// Rounds to the nearest multiple of 32, with 32 as the minimum. For example, 1000 gives 992 and 10
// gives 32.
int round_to_32(double side) { return std::max(32, static_cast<int>(std::lround(side / 32.0)) * 32); }

// The corners of `quad` as a straightened crop; tall crops are turned to read left to right.
cv::Mat crop_quad(const cv::Mat& bgr, const TextQuad& quad) {
  // The crop takes the longer of the top and bottom edges as its width and the longer of the left
  // and right edges as its height, each at least 1. The corners map in the order top-left,
  // top-right, bottom-right, bottom-left.
  const int width = std::max(1, static_cast<int>(std::max(cv::norm(quad[0] - quad[1]), cv::norm(quad[2] - quad[3]))));
  const int height = std::max(1, static_cast<int>(std::max(cv::norm(quad[0] - quad[3]), cv::norm(quad[1] - quad[2]))));
  const cv::Point2f target[4] = {{0, 0},
                                 {static_cast<float>(width), 0},
                                 {static_cast<float>(width), static_cast<float>(height)},
                                 {0, static_cast<float>(height)}};
  const cv::Mat transform = cv::getPerspectiveTransform(quad.data(), target);
  cv::Mat crop;
  cv::warpPerspective(bgr, crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  // A crop at least 1.5 times taller than wide is turned. For example, a 20×40 crop becomes 40×20.
  if (static_cast<double>(crop.rows) / crop.cols >= 1.5) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  return crop;
}

}  // namespace

struct NeuralTextReader::Impl {
  NeuralTextReaderOptions options;
  mutable Ort::Session detector{nullptr};  // Run() is safe from several threads at once
  mutable Ort::Session recognizer{nullptr};
  std::string detector_input, detector_output, recognizer_input, recognizer_output;
  CtcDecoder decoder;
  // CPU memory info used to wrap the locally built input vectors as tensors. The vectors must stay
  // alive until `Run` returns.
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  // The decoder is built from the dictionary in the initializer list, before either session is
  // opened in the body.
  Impl(const OcrModelFiles& files, const NeuralTextReaderOptions& opts)
      : options(opts), decoder(read_dictionary(files.dictionary.string())) {
    detector = open_session(files.detector, options.intra_op_threads);
    recognizer = open_session(files.recognizer, options.intra_op_threads);
    detector_input = io_name(detector, true);
    detector_output = io_name(detector, false);
    recognizer_input = io_name(recognizer, true);
    recognizer_output = io_name(recognizer, false);
  }

  // The detector sees the picture with its longer side at `detector_side` (enlarged by at most
  // `detector_max_upscale`), both sides rounded to multiples of 32.
  cv::Size detector_size(cv::Size source) const {
    // With side 1280 and upscale 2: 3000×2000 scales by 0.4267 to 1280×864, and 200×100 scales by
    // 2 to 416×192. An upscale limit below 1 counts as 1.
    const double longer = std::max(source.width, source.height);
    const double ratio = std::min(options.detector_side / longer, std::max(1.0, options.detector_max_upscale));
    return {round_to_32(source.width * ratio), round_to_32(source.height * ratio)};
  }

  std::vector<TextQuad> detect(const cv::Mat& bgr) const {
    const cv::Size size = detector_size(bgr.size());
    cv::Mat resized;
    cv::resize(bgr, resized, size);
    // ImageNet mean and deviation are applied by index to the Mat's channels, which are B, G, R
    // here. The pixels are written as planar NCHW.
    const float mean[3] = {0.485f, 0.456f, 0.406f};
    const float stdev[3] = {0.229f, 0.224f, 0.225f};
    const std::size_t plane = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    std::vector<float> input(plane * 3);
    for (int y = 0; y < size.height; ++y) {
      const auto* row = resized.ptr<cv::Vec3b>(y);
      for (int x = 0; x < size.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x);
        for (int c = 0; c < 3; ++c) input[c * plane + at] = (row[x][c] / 255.0f - mean[c]) / stdev[c];
      }
    }
    const std::array<int64_t, 4> shape{1, 3, size.height, size.width};
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* in_names[] = {detector_input.c_str()};
    const char* out_names[] = {detector_output.c_str()};
    auto outputs = detector.Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
    const auto out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    if (out_shape.size() != 4) throw std::runtime_error("Unexpected text detector output");
    // The map's size comes from the output itself. `db_boxes` gets the source size so it can scale
    // the quads back.
    const int rows = static_cast<int>(out_shape[2]);
    const int cols = static_cast<int>(out_shape[3]);
    // The Mat wraps the tensor's buffer without copying. `outputs` stays alive until `db_boxes`
    // returns.
    const cv::Mat probability(rows, cols, CV_32FC1, outputs[0].GetTensorMutableData<float>());
    return db_boxes(probability, bgr.size(), options.boxes);
  }

  // Recognises `crops[order[first..last)]` in one run; writes into `results` at the same indices.
  void recognize_batch(const std::vector<cv::Mat>& crops, const std::vector<std::size_t>& order, std::size_t first,
                       std::size_t last, const std::vector<int>& allowed, std::vector<DecodedText>& results) const {
    // The batch width follows the widest crop, with `recognition_min_ratio` as a floor and 50 as a
    // ceiling. For example, a floor of 6.67 and crop ratios 3 and 8 give ratio 8, which is 384 px.
    float max_ratio = static_cast<float>(options.recognition_min_ratio);
    for (std::size_t i = first; i < last; ++i) {
      const cv::Mat& crop = crops[order[i]];
      max_ratio = std::max(max_ratio, static_cast<float>(crop.cols) / static_cast<float>(crop.rows));
    }
    max_ratio = std::min(max_ratio, kRecognizerMaxRatio);
    const int width = static_cast<int>(kRecognizerHeight * max_ratio);
    const std::size_t count = last - first;
    const std::size_t plane = static_cast<std::size_t>(kRecognizerHeight) * static_cast<std::size_t>(width);
    // Zero-filled, so each crop's right-hand padding is a normalised 0: a mid-grey pixel of 127.5.
    std::vector<float> input(count * 3 * plane, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
      const cv::Mat& crop = crops[order[first + i]];
      const double ratio = static_cast<double>(crop.cols) / crop.rows;
      // A 100×20 crop has ratio 5, so it resizes to 240×48. The clamp keeps the width between 1
      // and the batch width.
      const int resized_width = std::clamp(static_cast<int>(std::ceil(kRecognizerHeight * ratio)), 1, width);
      cv::Mat resized;
      cv::resize(crop, resized, cv::Size(resized_width, kRecognizerHeight));
      float* base = input.data() + i * 3 * plane;
      for (int y = 0; y < kRecognizerHeight; ++y) {
        const auto* row = resized.ptr<cv::Vec3b>(y);
        for (int x = 0; x < resized_width; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
          // Maps 0..255 to -1..1. The channel order is left as BGR.
          for (int c = 0; c < 3; ++c) base[c * plane + at] = (row[x][c] / 255.0f - 0.5f) / 0.5f;
        }
      }
    }
    const std::array<int64_t, 4> shape{static_cast<int64_t>(count), 3, kRecognizerHeight, width};
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* in_names[] = {recognizer_input.c_str()};
    const char* out_names[] = {recognizer_output.c_str()};
    auto outputs = recognizer.Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
    const auto out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    // The last output axis must equal the dictionary's class count, or the decoder would read the
    // scores with the wrong stride.
    if (out_shape.size() != 3 || static_cast<std::size_t>(out_shape[2]) != decoder.class_count()) {
      throw std::runtime_error("The text recogniser does not match its dictionary");
    }
    const std::size_t steps = static_cast<std::size_t>(out_shape[1]);
    const float* scores = outputs[0].GetTensorData<float>();
    for (std::size_t i = 0; i < count; ++i) {
      // Each item's scores are `steps × classes` floats. The result goes back to the crop's
      // original index, `order[first + i]`.
      results[order[first + i]] = decoder.decode(scores + i * steps * decoder.class_count(), steps, allowed);
    }
  }
};

NeuralTextReader::NeuralTextReader(const OcrModelFiles& files, const NeuralTextReaderOptions& options)
    : impl_(std::make_unique<Impl>(files, options)) {}

NeuralTextReader::~NeuralTextReader() = default;

std::vector<TextResult> NeuralTextReader::read(const cv::Mat& bgr, std::string_view allowlist) const {
  std::vector<TextResult> results;
  // Only 8-bit, three-channel images are read; an empty or other-typed image yields no results.
  if (bgr.empty() || bgr.type() != CV_8UC3) return results;

  const std::vector<TextQuad> quads = impl_->detect(bgr);
  if (quads.empty()) return results;

  std::vector<cv::Mat> crops;
  crops.reserve(quads.size());
  for (const auto& quad : quads) crops.push_back(crop_quad(bgr, quad));

  // Similar widths share a batch, so little of each run is padding.
  std::vector<std::size_t> order(crops.size());
  // `order` starts as 0..n-1. After sorting, it holds crop indices from the narrowest aspect ratio
  // to the widest.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return static_cast<double>(crops[a].cols) / crops[a].rows < static_cast<double>(crops[b].cols) / crops[b].rows;
  });
  const std::vector<int> allowed = impl_->decoder.allowed_classes(allowlist);
  std::vector<DecodedText> decoded(crops.size());
  // A batch setting of zero or less is treated as 1.
  const std::size_t batch = static_cast<std::size_t>(std::max(1, impl_->options.recognition_batch));
  for (std::size_t first = 0; first < order.size(); first += batch) {
    impl_->recognize_batch(crops, order, first, std::min(order.size(), first + batch), allowed, decoded);
  }

  for (std::size_t i = 0; i < quads.size(); ++i) {
    // Boxes whose text decoded empty, for example because the allowlist removed every character,
    // are dropped.
    if (decoded[i].text.empty()) continue;
    TextResult result;
    for (int k = 0; k < 4; ++k) result.box[static_cast<std::size_t>(k)] = {quads[i][static_cast<std::size_t>(k)].x, quads[i][static_cast<std::size_t>(k)].y};
    result.text = std::move(decoded[i].text);
    result.confidence = decoded[i].confidence;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace orlune
