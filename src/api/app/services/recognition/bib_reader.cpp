#include "recognition/bib_reader.h"

#include "recognition/bib_passes.h"
#include "recognition/tesseract_word_reader.h"
#include "recognition/text_reader_pool.h"
#include "settings.h"
#include "util/text.h"

#ifdef ORLUNE_HAVE_IMAGING
#include "imaging/decode.h"
#else
#include <opencv2/imgcodecs.hpp>
#endif

namespace orlune {
namespace {

// The photo as a 3-channel BGR picture; empty when the bytes are not an image.
cv::Mat decode_photo(const std::string& bytes) {
  if (bytes.empty()) return {};
  try {
#ifdef ORLUNE_HAVE_IMAGING
    return decode_image_bgr(bytes);
#else
    // TEMPORARY until the imaging library is built alongside: plain decoding, no orientation.
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    return cv::imdecode(raw, cv::IMREAD_COLOR);
#endif
  } catch (const std::exception&) {
    return {};
  }
}

// Tesseract runs through its library, one engine per thread; "configuring" it means starting
// the calling thread's engine once.
WordReader* _configure_tesseract() { return thread_tesseract_reader(); }

}  // namespace

std::vector<std::string> extract_bib_numbers(const std::string& image_bytes, bool use_thread_reader,
                                             const Settings& s) {
  const cv::Mat photo = decode_photo(image_bytes);
  if (photo.empty()) return {};
  BibEngines engines{
      [use_thread_reader]() -> const TextReader& {
        return use_thread_reader ? thread_text_reader() : shared_text_reader();
      },
      [] { return _configure_tesseract(); },
  };
  return read_bib_numbers(photo, s, engines);
}

std::vector<std::string> extract_bib_numbers(const std::string& image_bytes, bool use_thread_reader) {
  return extract_bib_numbers(image_bytes, use_thread_reader, settings());
}

void warmup_bib_ocr(const Settings& s) {
  const std::string engine = to_lower(trim(s.bib_ocr_engine));
  if (engine == "auto" || engine == "neural") shared_text_reader();
  if (engine == "auto" || engine == "tesseract") _configure_tesseract();
}

void warmup_bib_ocr() { warmup_bib_ocr(settings()); }

}  // namespace orlune
