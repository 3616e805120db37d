/*
 * Builds neural text readers from the OCR models directory: one reader for the whole process,
 * created under a lock, and one reader for each thread, created on that thread's first call.
 */
#include "recognition/text_reader_pool.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "recognition/neural_text_reader.h"

namespace orlune {
namespace {

std::unique_ptr<TextReader> make_reader(int threads) {
  NeuralTextReaderOptions options;
  options.intra_op_threads = threads;
  return std::make_unique<NeuralTextReader>(OcrModelFiles::in(ocr_models_dir()), options);
}

}  // namespace

const TextReader& shared_text_reader() {
  static std::mutex creation;
  static std::unique_ptr<TextReader> owner;
  static std::atomic<const TextReader*> reader{nullptr};
  // The acquire load pairs with the release store below, so a non-null pointer always points to a
  // fully built reader.
  if (const TextReader* ready = reader.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(creation);
  // Checks again under the lock, because another thread may have built the reader while this one
  // waited.
  if (const TextReader* ready = reader.load(std::memory_order_relaxed)) return *ready;
  owner = make_reader(0);
  reader.store(owner.get(), std::memory_order_release);
  return *owner;
}

const TextReader& thread_text_reader() {
  thread_local std::unique_ptr<TextReader> reader;
  // If make_reader throws, `reader` stays empty and the thread's next call tries again.
  if (!reader) reader = make_reader(1);
  return *reader;
}

}  // namespace orlune
