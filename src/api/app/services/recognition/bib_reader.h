#pragma once
// Reading race-bib numbers from photos: the entry points the service and desktop tool call.
#include <string>
#include <vector>

#include "recognition/bib_tokens.h"

namespace orlune {

struct Settings;

// The bib tokens read from a photo's bytes (at most `bib_max_per_photo`, longest first); empty
// when nothing is read or the bytes are not an image. With `use_thread_reader` the calling
// thread's own text reader is used, else the shared one. Throws OcrModelMissingError when the
// text reader is needed and its models are missing.
std::vector<std::string> extract_bib_numbers(const std::string& image_bytes, bool use_thread_reader = false);
std::vector<std::string> extract_bib_numbers(const std::string& image_bytes, bool use_thread_reader,
                                             const Settings& settings);

// Prepares the engines `bib_ocr_engine` selects: the shared text reader for "auto" and
// "neural", Tesseract for "auto" and "tesseract". Throws OcrModelMissingError like above.
void warmup_bib_ocr();
void warmup_bib_ocr(const Settings& settings);

}  // namespace orlune
