#pragma once
// The process's text readers: one shared reader, and one reader per thread that asks for it.
// Both are created on first use from the OCR models (see ocr_models.h) and never rebuilt;
// creation errors (a missing model file) propagate and the next call tries again.
#include "recognition/text_reader.h"

namespace orlune {

// One per process; its creation is guarded by a lock. Safe to call from several threads.
const TextReader& shared_text_reader();

// The calling thread's own reader, kept for the thread's life (one runtime thread each, since
// such threads work side by side).
const TextReader& thread_text_reader();

}  // namespace orlune
