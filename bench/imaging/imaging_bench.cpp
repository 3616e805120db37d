// Photo ingest speed and memory: "thumbnail + index image + dimensions" from one scaled
// decode against the plain way (full decode, two pixel-area resizes), and reduction to
// "2mb" against trying every step in turn.
//
//   imaging_bench [photo files or folders...]
// Without arguments: the large JPEG wallpapers of Debian's plasma-workspace-wallpapers
// (/usr/share/wallpapers), the photos in ../shared/data, and 12, 24 and 45 megapixel JPEGs
// derived from a real photograph (IMAGING_BENCH_SOURCE; default the wallpapers' forest path,
// 2560 x 1600; resampled with Lanczos, sensor-like grain added, quality 92) since no real
// photo of those sizes ships with Debian.
// IMAGING_BENCH_MIN_MP=10 leaves out the smaller photos.
// One thread per photo, as the service's worker pool runs them. Speeds are from the fastest
// of several runs (the machine may be shared).
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "imaging/ingest_images.h"
#include "imaging/quality_reduction.h"
#include "settings.h"

namespace fs = std::filesystem;
using namespace orlune;

namespace {

struct Photo {
  std::string name;
  std::string bytes;
  int width = 0;
  int height = 0;
  double megapixels() const { return width * static_cast<double>(height) / 1e6; }
  double decoded_mb() const { return width * static_cast<double>(height) * 3 / 1048576.0; }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

long proc_status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Peak resident memory added by `work`, in MiB: the kernel's high-water mark is reset
// first (writing 5 to clear_refs), and memory the allocator kept from earlier work is
// returned so it cannot hide new allocations.
double peak_added_mb(const std::function<void()>& work) {
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = proc_status_kb("VmRSS:");
  work();
  const long peak = proc_status_kb("VmHWM:");
  return std::max(0L, peak - before) / 1024.0;
}

// Photos per second of `work` from its fastest of `runs` runs: the machine is shared, and the
// fastest run is the one least disturbed by other processes.
double photos_per_second(const std::function<void()>& work, int runs = 5) {
  using clock = std::chrono::steady_clock;
  work();  // warm-up
  double fastest = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = clock::now();
    work();
    fastest = std::min(fastest, std::chrono::duration<double>(clock::now() - start).count());
  }
  return 1.0 / fastest;
}

std::string encode_jpeg_bytes(const cv::Mat& image, int quality) {
  std::vector<uchar> buffer;
  cv::imencode(".jpg", image, buffer, {cv::IMWRITE_JPEG_QUALITY, quality});
  return std::string(buffer.begin(), buffer.end());
}

// The plain way: full decode, both derivatives resized from the full image.
IngestImages plain_ingest(const std::string& bytes, const Settings& settings) {
  const cv::Mat full = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                                            const_cast<char*>(bytes.data())),
                                    cv::IMREAD_COLOR);
  const ImageSize size{full.cols, full.rows};
  const auto derive = [&](long long limit) {
    const ImageSize target = fit_longest_edge(size, limit);
    cv::Mat resized;
    cv::resize(full, resized, cv::Size(target.width, target.height), 0, 0, cv::INTER_AREA);
    return encode_jpeg_bytes(resized, static_cast<int>(settings.thumbnail_jpeg_quality));
  };
  return {size, derive(settings.photo_thumbnail_max_dimension), derive(settings.index_image_max_width)};
}

// The plain reduction: every step tried in turn.
std::string plain_reduce(const std::string& bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes;
  const cv::Mat full = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                                            const_cast<char*>(bytes.data())),
                                    cv::IMREAD_COLOR);
  for (int quality : {88, 82, 75, 68, 60}) {
    std::string out = encode_jpeg_bytes(full, quality);
    if (out.size() <= limit) return out;
  }
  double scale = 0.85;
  cv::Mat resized;
  for (int step = 0; step < 6; ++step) {
    const ImageSize size = scale_size({full.cols, full.rows}, scale);
    cv::resize(full, resized, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    std::string out = encode_jpeg_bytes(resized, 75);
    if (out.size() <= limit) return out;
    scale *= 0.85;
  }
  return encode_jpeg_bytes(resized, 60);
}

bool is_photo_file(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

void add_photo(std::vector<Photo>& photos, std::set<std::size_t>& seen, const fs::path& path,
               double min_megapixels) {
  std::string bytes = read_file(path);
  if (!seen.insert(std::hash<std::string>{}(bytes)).second) return;  // same file, other name
  try {
    const DecodedImage decoded = decode_image(bytes, {.fit_longest_edge = 1});
    Photo photo{path.string(), std::move(bytes), decoded.full_size.width, decoded.full_size.height};
    if (photo.megapixels() >= min_megapixels) photos.push_back(std::move(photo));
  } catch (const ImageDecodeError&) {
  }
}

void collect(std::vector<Photo>& photos, std::set<std::size_t>& seen, const fs::path& root,
             double min_megapixels) {
  if (fs::is_regular_file(root)) {
    add_photo(photos, seen, root, 0);
    return;
  }
  if (!fs::is_directory(root)) return;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && is_photo_file(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) add_photo(photos, seen, file, min_megapixels);
}

// A camera-sized JPEG made from a real photo: Lanczos resampling to width × height (centre
// crop), then grain (Gaussian, strength raised step by step) until the quality-92 file holds
// about 0.38 bytes per pixel, as camera JPEGs of 12 to 45 megapixels do (5 to 20 MB).
Photo derived_photo(const Photo& source, int width, int height) {
  const cv::Mat pixels = decode_image_bgr(source.bytes);
  const double scale = std::max(width / static_cast<double>(pixels.cols), height / static_cast<double>(pixels.rows));
  cv::Mat scaled;
  cv::resize(pixels, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LANCZOS4);
  const cv::Mat cropped = scaled(cv::Rect((scaled.cols - width) / 2, (scaled.rows - height) / 2, width, height)).clone();
  std::string bytes;
  double sigma = 2.0;
  for (; sigma < 20; sigma += 2.0) {
    cv::Mat grain(cropped.size(), CV_16SC3);
    cv::theRNG().state = 42;
    cv::randn(grain, 0, sigma);
    cv::Mat noisy;
    cv::add(cropped, grain, noisy, cv::noArray(), CV_8UC3);
    bytes = encode_jpeg_bytes(noisy, 92);
    if (bytes.size() >= 0.38 * width * height) break;
  }
  const fs::path name(source.name);
  char label[200];
  std::snprintf(label, sizeof label, "derived %dx%d (grain %.0f) from %s", width, height, sigma,
                name.parent_path().parent_path().parent_path().filename().string().c_str());
  return Photo{label, std::move(bytes), width, height};
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  const Settings settings;
  std::vector<Photo> photos;
  std::set<std::size_t> seen;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) collect(photos, seen, argv[i], 0);
  } else {
    const char* min_mp = std::getenv("IMAGING_BENCH_MIN_MP");
    const double minimum = min_mp ? std::atof(min_mp) : 0.0;
    collect(photos, seen, "/usr/share/wallpapers", std::max(4.0, minimum));
    collect(photos, seen, ORLUNE_SHARED_DATA_DIR, minimum);
    // Source of the camera-sized photos: a detailed real photograph (a forest path) when the
    // wallpapers are installed, else the largest JPEG found.
    const char* chosen = std::getenv("IMAGING_BENCH_SOURCE");
    const std::string source_path = chosen ? chosen : "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
    std::optional<Photo> source;
    if (fs::exists(source_path)) {
      source = Photo{source_path, read_file(source_path)};
      const ImageSize size = decode_image(source->bytes, {.fit_longest_edge = 1}).full_size;
      source->width = size.width;
      source->height = size.height;
    }
    for (const Photo& photo : photos) {
      if (!source && photo.bytes.starts_with("\xFF\xD8")) source = photo;
      if (source && photo.bytes.starts_with("\xFF\xD8") && photo.megapixels() > source->megapixels() &&
          !fs::exists(source_path)) {
        source = photo;
      }
    }
    if (source) {
      for (auto [w, h] : {std::pair{4240, 2832}, std::pair{6000, 4000}, std::pair{8256, 5504}}) {
        photos.push_back(derived_photo(*source, w, h));
      }
    }
  }
  if (photos.empty()) {
    std::fprintf(stderr, "no photos found (install plasma-workspace-wallpapers or pass files)\n");
    return 1;
  }
  std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) { return a.megapixels() < b.megapixels(); });

  struct Result {
    double megapixels, file_mb, ingest, plain, ingest_peak, plain_peak;
    std::optional<double> reduce, reduce_plain, reduce_peak;  // only for files over 2 MB
  };
  std::vector<Result> results;
  const bool each = std::getenv("IMAGING_BENCH_EACH") != nullptr;
  for (const Photo& photo : photos) {
    Result r{photo.megapixels(), photo.bytes.size() / 1048576.0, 0, 0, 0, 0, {}, {}, {}};
    r.ingest = photos_per_second([&] { derive_ingest_images(photo.bytes, settings); });
    r.plain = photos_per_second([&] { plain_ingest(photo.bytes, settings); });
    r.ingest_peak = peak_added_mb([&] { derive_ingest_images(photo.bytes, settings); }) / photo.decoded_mb();
    r.plain_peak = peak_added_mb([&] { plain_ingest(photo.bytes, settings); }) / photo.decoded_mb();
    if (photo.bytes.size() > 2097152) {
      r.reduce = photos_per_second([&] { resize_to_quality(photo.bytes, "2mb"); }, 3);
      r.reduce_plain = photos_per_second([&] { plain_reduce(photo.bytes, 2097152); }, 3);
      r.reduce_peak = peak_added_mb([&] { resize_to_quality(photo.bytes, "2mb"); }) / photo.decoded_mb();
    }
    results.push_back(r);
    std::string name = photo.name;
    if (name.size() > 60) name = "..." + name.substr(name.size() - 57);
    if (each || r.megapixels >= 10) {
      std::printf("%-60s %5.1f MP %5.2f MB | ingest %6.2f/s plain %6.2f/s (%.2fx) peak %.2fx/%.2fx decoded",
                  name.c_str(), r.megapixels, r.file_mb, r.ingest, r.plain, r.ingest / r.plain, r.ingest_peak,
                  r.plain_peak);
      if (r.reduce) {
        std::printf(" | 2mb %5.2f/s plain %5.2f/s (%.2fx) peak %.2fx", *r.reduce, *r.reduce_plain,
                    *r.reduce / *r.reduce_plain, *r.reduce_peak);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }

  const auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double buckets[] = {0, 1, 4, 8, 16, 32, 64, 1e9};
  std::printf("\nMedians per megapixel size (one thread per photo, fastest of several runs each):\n");
  std::printf("%-9s %6s | %9s %9s %6s | %9s %9s | %7s %7s %6s %9s\n", "MP", "photos", "ingest/s", "plain/s", "gain",
              "peak/dec", "plain pk", "2mb/s", "plain/s", "gain", "2mb peak");
  for (size_t b = 0; b + 1 < std::size(buckets); ++b) {
    std::vector<double> ingest, plain, gain, peak, plain_peak, reduce, reduce_plain, reduce_gain, reduce_peak;
    for (const Result& r : results) {
      if (r.megapixels < buckets[b] || r.megapixels >= buckets[b + 1]) continue;
      ingest.push_back(r.ingest);
      plain.push_back(r.plain);
      gain.push_back(r.ingest / r.plain);
      peak.push_back(r.ingest_peak);
      plain_peak.push_back(r.plain_peak);
      if (r.reduce) {
        reduce.push_back(*r.reduce);
        reduce_plain.push_back(*r.reduce_plain);
        reduce_gain.push_back(*r.reduce / *r.reduce_plain);
        reduce_peak.push_back(*r.reduce_peak);
      }
    }
    if (ingest.empty()) continue;
    const std::string label = buckets[b + 1] > 1e8 ? std::to_string(static_cast<int>(buckets[b])) + "+"
                                                   : std::to_string(static_cast<int>(buckets[b])) + "-" +
                                                         std::to_string(static_cast<int>(buckets[b + 1]));
    std::printf("%-9s %6zu | %9.2f %9.2f %5.2fx | %8.2fx %8.2fx |", label.c_str(), ingest.size(), median(ingest),
                median(plain), median(gain), median(peak), median(plain_peak));
    if (reduce.empty()) {
      std::printf(" %7s %7s %6s %9s\n", "-", "-", "-", "-");
    } else {
      std::printf(" %7.2f %7.2f %5.2fx %8.2fx\n", median(reduce), median(reduce_plain), median(reduce_gain),
                  median(reduce_peak));
    }
  }
  std::printf("\ningest/s: derive_ingest_images (thumbnail + index image + dimensions) per second; plain/s: full\n"
              "decode and two pixel-area resizes; peak/dec: peak memory added, over the decoded image's size\n"
              "(width x height x 3 bytes); 2mb/s: resize_to_quality(\"2mb\") against every step tried in turn,\n"
              "for files over 2 MB. IMAGING_BENCH_EACH=1 prints every photo, else those of 10 MP and more.\n");
  return 0;
}
