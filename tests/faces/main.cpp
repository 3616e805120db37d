// The face tests run with their own local data folder, so that the process-wide stores
// (get_embedding_store, get_face_image_index) never touch a real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "util/ids.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path data = fs::temp_directory_path() / ("orlune-faces-data-" + orlune::new_uuid());
  setenv("LOCAL_DATA_DIR", data.c_str(), 1);
  setenv("DATA_MODE", "local", 1);
  setenv("FACE_MODE", "local", 1);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(data, ignored);
  return result;
}
