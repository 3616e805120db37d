#include "recognition/bib_reader.h"

#include "recognition/bib_passes.h"
#include "recognition/tesseract_word_reader.h"
#include "recognition/text_reader_pool.h"
#include "settings.h"
#include "util/text.h"

#include "imaging/decode.h"

namespace orlune {
namespace {

// The photo as a 3-channel BGR picture in display orientation; empty when the bytes are not an
// image (or one too large to decode).
cv::Mat decode_photo(const std::string& bytes) {
  if (bytes.empty()) return {};
  try {
    return decode_image_bgr(bytes);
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
