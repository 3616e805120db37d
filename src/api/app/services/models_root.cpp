/*
 * Returns a non-empty ORLUNE_MODELS_DIR as given, else ./models made absolute, else the
 * compile-time default.
 */
#include "models_root.h"

#include <cstdlib>

namespace orlune {

std::filesystem::path models_root() {
  if (const char* configured = std::getenv("ORLUNE_MODELS_DIR"); configured && *configured) {
    return std::filesystem::path(configured);
  }
  std::error_code ignored;
  // An error while checking counts as no folder.
  if (std::filesystem::is_directory("models", ignored)) {
    return std::filesystem::absolute("models", ignored);
  }
  return std::filesystem::path(ORLUNE_DEFAULT_MODELS_DIR);
}

}  // namespace orlune
