/*
 * Implements the face tests' shared helpers. These are a temporary folder named by a fresh uuid
 * and removed with its owner, the lookup of test data and of the installed model pack (empty when
 * absent, so tests can skip), reading whole files, and seeded random unit vectors.
 */
#include "face_test_support.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "recognition/model_pack.h"
#include "util/ids.h"

namespace orlune::testing_support {
namespace fs = std::filesystem;

// A new uuid per object keeps folders of parallel runs apart; create_directories throws if the
// folder cannot be made.
TempDir::TempDir() : path_(fs::temp_directory_path() / ("orlune-faces-" + new_uuid())) {
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::optional<fs::path> shared_data(const std::string& subfolder) {
  fs::path root = ORLUNE_TEST_DATA_DIR;
  // The compiled-in folder is overridden by ORLUNE_TEST_DATA only when that variable is set and
  // not empty.
  if (const char* configured = std::getenv("ORLUNE_TEST_DATA"); configured && *configured) root = configured;
  if (fs::is_directory(root / subfolder)) return root / subfolder;
  return std::nullopt;
}

std::optional<fs::path> installed_models() {
  fs::path root = model_packs_root();
  // The pack counts as installed only when its manifest.json is a regular file.
  if (fs::is_regular_file(root / "buffalo_l" / "manifest.json")) return root;
  return std::nullopt;
}

std::string read_bytes(const fs::path& file) {
  // Binary mode keeps the bytes unchanged, which matters for JPEG data.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// No newline conversion: text files are compared byte for byte.
std::string read_text(const fs::path& file) { return read_bytes(file); }

Embedding unit_vector(int seed, std::size_t size) {
  // The seed is spread before seeding mt19937, so the same seed gives the same vector in the same
  // build.
  std::mt19937 random(static_cast<unsigned>(seed) * 7919u + 17u);
  std::normal_distribution<float> normal;
  Embedding v(size);
  double norm = 0;
  for (auto& x : v) {
    // Normally distributed components, once divided by their length, give a direction uniform over
    // the sphere.
    x = normal(random);
    norm += static_cast<double>(x) * x;
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

}  // namespace orlune::testing_support
