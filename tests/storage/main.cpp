// Test runner of the storage tests. Started with the writer flag, the binary instead acts
// as a second process that writes into a shared data directory (see concurrency_test.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "writer_process.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], orlune::testing_support::kWriterProcessFlag) == 0) {
    return orlune::testing_support::run_writer_process(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
