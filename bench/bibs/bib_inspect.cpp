// Shows what the scene-text reader sees in one photo: every result of both passes with its
// confidence and box, and a PNG with the boxes drawn (for tuning the reader).
//
//   bib_inspect PHOTO OUT.png [--det-side N] [--det-max-upscale X] [--thresh X] [--box-thresh X] [--unclip X]
#include <fstream>
#include <iostream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "recognition/bib_passes.h"
#include "recognition/neural_text_reader.h"
#include "settings.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bib_inspect PHOTO OUT.png [options]\n";
    return 2;
  }
  orlune::NeuralTextReaderOptions options;
  // Options come in flag/value pairs after the two paths. Unknown flags are ignored, and a last
  // flag with no value is skipped. Every value is parsed with stod, then cast to the field's type.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const double v = std::stod(argv[i + 1]);
    if (arg == "--det-side") options.detector_side = static_cast<int>(v);
    else if (arg == "--det-max-upscale") options.detector_max_upscale = v;
    else if (arg == "--thresh") options.boxes.threshold = static_cast<float>(v);
    else if (arg == "--box-thresh") options.boxes.box_threshold = static_cast<float>(v);
    else if (arg == "--unclip") options.boxes.unclip_ratio = static_cast<float>(v);
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const orlune::Settings s = orlune::Settings::from_sources({}, std::nullopt);
  // The photo is resized by the same step the bib reader uses with default settings, so the
  // printed boxes and the PNG are in the resized image's coordinates.
  const cv::Mat photo = orlune::_resize_for_ocr(orlune::decode_image_bgr(bytes), s);
  orlune::NeuralTextReader reader(orlune::OcrModelFiles::in(orlune::ocr_models_dir()), options);

  cv::Mat canvas = photo.clone();
  // Prints each result and draws its box. `offset` moves box points from the image that was read
  // into the full photo's coordinates. Colours are in BGR order.
  const auto show = [&](const char* pass, const std::vector<orlune::TextResult>& results, cv::Point offset,
                        cv::Scalar colour) {
    for (const auto& r : results) {
      std::cout << pass << " " << r.text << " conf " << r.confidence << " box";
      std::vector<cv::Point> poly;
      for (const auto& p : r.box) {
        std::cout << " (" << p.x << "," << p.y << ")";
        poly.emplace_back(static_cast<int>(p.x) + offset.x, static_cast<int>(p.y) + offset.y);
      }
      std::cout << "\n";
      cv::polylines(canvas, poly, true, colour, 1);
    }
  };
  // The first pass reads the whole photo and is drawn with red boxes.
  const auto first = reader.read(photo, orlune::BIB_OCR_ALLOWLIST);
  show("first", first, {0, 0}, cv::Scalar(0, 0, 255));
  // When a crop is chosen, the second pass reads only that region (photo(*crop) is a view). Its
  // boxes are shifted by the crop's top-left corner and drawn in green, with the crop itself as a
  // blue rectangle.
  const auto pass = orlune::_smart_bib_crop(reader, photo, s.bib_neural_min_conf, s.bib_crop_expand, s.bib_min_length);
  if (pass.crop) {
    std::cout << "crop " << pass.crop->x << "," << pass.crop->y << " " << pass.crop->width << "x" << pass.crop->height << "\n";
    show("second", reader.read(photo(*pass.crop), orlune::BIB_OCR_ALLOWLIST), pass.crop->tl(), cv::Scalar(0, 255, 0));
    cv::rectangle(canvas, *pass.crop, cv::Scalar(255, 0, 0), 1);
  }
  // imwrite picks the output format from the extension of OUT.
  cv::imwrite(argv[2], canvas);
  return 0;
}
