#pragma once
// Where the shared real-photo data lives: $ORLUNE_TEST_DATA_DIR, else ../shared/data next to the
// repository.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orlune::testing {

inline std::filesystem::path test_data_dir() {
  if (const char* env = std::getenv("ORLUNE_TEST_DATA_DIR"); env != nullptr && *env != '\0') return env;
  return ORLUNE_DEFAULT_TEST_DATA_DIR;
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace orlune::testing
