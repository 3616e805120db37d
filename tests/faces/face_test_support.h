#pragma once
// Shared helpers of the face tests: temporary folders, the real photo folders and small
// synthetic vectors.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recognition/face_json_format.h"

namespace orlune::testing_support {

// A fresh folder under the system temp folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// ../shared/data (or ORLUNE_TEST_DATA) when it holds `subfolder`, else nothing.
std::optional<std::filesystem::path> shared_data(const std::string& subfolder);

// The model packs folder when it holds the default pack "buffalo_l", else nothing.
std::optional<std::filesystem::path> installed_models();

std::string read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);

// A unit vector of `size` values that depends on `seed`.
Embedding unit_vector(int seed, std::size_t size = 8);

}  // namespace orlune::testing_support
