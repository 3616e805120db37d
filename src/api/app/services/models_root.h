#pragma once
// The folder that holds the model files (face packs, OCR models): ORLUNE_MODELS_DIR when
// set, else `models` in the working directory when it exists, else the source tree's
// `models` folder that scripts/setup fills.
#include <filesystem>

namespace orlune {

std::filesystem::path models_root();

}  // namespace orlune
