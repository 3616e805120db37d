#pragma once
// A second process writing into a shared data directory: the test binary started with
// kWriterProcessFlag, root, event id, image id and a number of rounds. Each round updates
// that image and raises the event's image count by one.
namespace orlune::testing_support {

inline constexpr const char* kWriterProcessFlag = "--storage-writer-process";

int run_writer_process(int argc, char** argv);

}  // namespace orlune::testing_support
