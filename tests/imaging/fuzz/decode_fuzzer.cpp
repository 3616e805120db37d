// libFuzzer entry for the decoder: any bytes must decode to 8-bit BGR or fail with
// ImageDecodeError; nothing else (crash, leak, other exception) is acceptable.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DORLUNE_BUILD_FUZZ=ON \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//   cmake --build build-fuzz --target imaging_decode_fuzzer
//   build-fuzz/tests/imaging/imaging_decode_fuzzer corpus/ -max_total_time=600
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imaging/decode.h"

namespace {

// Small enough that a header claiming a huge image is refused quickly, large enough for
// every seed.
constexpr std::int64_t FUZZ_MAX_PIXELS = 4'000'000;

void check(const cv::Mat& bgr) {
  if (bgr.type() != CV_8UC3 || bgr.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(FUZZ_MAX_PIXELS).c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    check(orlune::decode_image_bgr(bytes, {.max_pixels = FUZZ_MAX_PIXELS}));
    const orlune::DecodedImage small =
        orlune::decode_image(bytes, {.fit_longest_edge = 48, .max_pixels = FUZZ_MAX_PIXELS});
    check(small.bgr);
    if (small.bgr.cols > small.full_size.width || small.bgr.rows > small.full_size.height) std::abort();
  } catch (const orlune::ImageDecodeError&) {
  }
  return 0;
}
