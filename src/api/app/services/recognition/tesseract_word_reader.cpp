/*
 * Wraps one Tesseract engine per instance, set up once for single-word reads of digits and capital
 * letters, and gives each thread its own engine through a thread-local slot. read_word passes a
 * one-channel 8-bit picture to the engine, takes the UTF-8 text and clears the image before
 * returning.
 */
#include "recognition/tesseract_word_reader.h"

#include <stdexcept>

#include <tesseract/baseapi.h>

namespace orlune {
namespace {

// Passed to tessedit_char_whitelist, so the engine only returns these characters.
constexpr const char* kWhitelist = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

struct TesseractWordReader::Impl {
  tesseract::TessBaseAPI api;
};

TesseractWordReader::TesseractWordReader() : impl_(std::make_unique<Impl>()) {
  // Engine mode 3 is the default: the LSTM engine when the installed data has only that.
  if (impl_->api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0) {
    throw std::runtime_error("Tesseract cannot start: English data (tesseract-ocr-eng) not found");
  }
  impl_->api.SetPageSegMode(tesseract::PSM_SINGLE_WORD);
  impl_->api.SetVariable("tessedit_char_whitelist", kWhitelist);
  // Pictures carry no resolution: use the 70 dpi Tesseract assumes then, without its warning.
  impl_->api.SetVariable("user_defined_dpi", "70");
  // Sends Tesseract's debug messages to /dev/null instead of the console.
  impl_->api.SetVariable("debug_file", "/dev/null");
}

TesseractWordReader::~TesseractWordReader() {
  if (impl_) impl_->api.End();
}

std::optional<std::string> TesseractWordReader::read_word(const cv::Mat& grey) {
  if (grey.empty() || grey.type() != CV_8UC1) return std::nullopt;
  // A view that is not continuous is copied into one block first; the row stride in bytes goes to
  // SetImage as bytes_per_line.
  cv::Mat picture = grey.isContinuous() ? grey : grey.clone();
  impl_->api.SetImage(picture.data, picture.cols, picture.rows, 1, static_cast<int>(picture.step));
  // GetUTF8Text returns a new[] buffer that the caller owns, so unique_ptr<char[]> frees it with
  // delete[].
  std::unique_ptr<char[]> text(impl_->api.GetUTF8Text());
  // Clear drops the image and the results, so the engine keeps no pointer into `picture`, which is
  // destroyed when the call returns.
  impl_->api.Clear();
  if (!text) return std::nullopt;
  return std::string(text.get());
}

WordReader* thread_tesseract_reader() {
  struct Slot {
    bool tried = false;
    std::unique_ptr<TesseractWordReader> reader;
  };
  thread_local Slot slot;
  // `tried` makes a failed start final for this thread: later calls return null without trying
  // again.
  if (!slot.tried) {
    slot.tried = true;
    try {
      slot.reader = std::make_unique<TesseractWordReader>();
    } catch (const std::exception&) {
      slot.reader.reset();
    }
  }
  return slot.reader.get();
}

}  // namespace orlune
