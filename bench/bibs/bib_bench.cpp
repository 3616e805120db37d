// Bib reading quality and speed on the labelled race photos (rbnr-set1).
//
//   bib_bench [--data DIR] [--engine auto|neural|tesseract|all] [--width N] [--limit N] [--verbose]
//             [--threads N] [--rec-min-ratio X] [--det-side N] [--det-max-upscale X] [--thresh X] [--box-thresh X] [--unclip X]
//
// For each photo: the time of one extract_bib_numbers call (models loaded beforehand), the
// labelled bibs found (recall) and the returned tokens that are labelled bibs (precision).
// --width N enlarges every photo to N pixels wide (JPEG, quality 95) before reading, to time
// full-size photos. The reader options try other detector settings. Default settings otherwise.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "recognition/bib_passes.h"
#include "recognition/bib_reader.h"
#include "recognition/neural_text_reader.h"
#include "recognition/tesseract_word_reader.h"
#include "settings.h"

namespace {

// One labelled photo: its file name, the bytes to read (as stored or enlarged), and every bib
// number labelled for it.
struct Photo {
  std::string name;
  std::string bytes;
  std::vector<std::string> bibs;
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Scales to exactly `width` pixels wide, keeping the aspect ratio, then re-encodes at quality 95.
// For example, 1000x667 to width 4000 gives scale 4 and height 2668 (truncated).
std::string enlarge(const std::string& bytes, int width) {
  // Wraps the string's buffer without copying; imdecode only reads it.
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
  const cv::Mat photo = cv::imdecode(raw, cv::IMREAD_COLOR);
  cv::Mat large;
  const double scale = static_cast<double>(width) / photo.cols;
  cv::resize(photo, large, cv::Size(width, static_cast<int>(photo.rows * scale)), 0, 0, cv::INTER_CUBIC);
  std::vector<unsigned char> out;
  cv::imencode(".jpg", large, out, {cv::IMWRITE_JPEG_QUALITY, 95});
  return {out.begin(), out.end()};
}

// Labels come from labels.tsv in `dir`; photos load in file-name order and stop after `limit`.
std::vector<Photo> load(const std::filesystem::path& dir, int width, std::size_t limit) {
  std::map<std::string, std::vector<std::string>> labels;
  std::ifstream in(dir / "labels.tsv");
  std::string line;
  // Skips the header row.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string image, number;
    // A photo with several bibs has one row per bib, and rows are gathered under the image name.
    // Rows without two tab-separated fields are skipped.
    if (std::getline(row, image, '\t') && std::getline(row, number, '\t')) labels[image].push_back(number);
  }
  std::vector<Photo> photos;
  // The map is sorted by name, so --limit N takes the first N names alphabetically. Each photo's
  // bibs are moved out of the map as it is built.
  for (auto& [name, bibs] : labels) {
    if (photos.size() >= limit) break;
    std::string bytes = read_file(dir / name);
    if (width > 0) bytes = enlarge(bytes, width);
    photos.push_back({name, std::move(bytes), std::move(bibs)});
  }
  return photos;
}

// Processor time of the whole process (all runtime threads), in seconds.
double cpu_now() {
  // Process CPU time includes all threads, so a CPU time above the wall time shows the reader
  // running on several threads.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sorts a copy; an even count averages the two middle values, so {1, 2, 3, 4} gives 2.5.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Joins with commas, so {"12", "345"} becomes "12,345"; an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// With reader options given, photos are read by a reader built with them (same steps as
// extract_bib_numbers); otherwise by extract_bib_numbers itself.
std::optional<orlune::NeuralTextReaderOptions> tuned;

// Without reader options this calls extract_bib_numbers directly. With them, it builds the reader
// once (static, from the options parsed in main) and hands read_bib_numbers that neural reader
// plus this thread's tesseract reader.
std::vector<std::string> read(const std::string& bytes, const orlune::Settings& s) {
  if (!tuned) return orlune::extract_bib_numbers(bytes, false, s);
  static orlune::NeuralTextReader reader(orlune::OcrModelFiles::in(orlune::ocr_models_dir()), *tuned);
  orlune::BibEngines engines{[]() -> const orlune::TextReader& { return reader; },
                             [] { return orlune::thread_tesseract_reader(); }};
  cv::Mat photo;
  try {
    photo = orlune::decode_image_bgr(bytes);
  } catch (const std::exception&) {
    return {};
  }
  return orlune::read_bib_numbers(photo, s, engines);
}

void run(const std::vector<Photo>& photos, const std::string& engine, bool verbose) {
  // Settings are the defaults from no sources; only the engine changes per run.
  orlune::Settings s = orlune::Settings::from_sources({}, std::nullopt);
  s.bib_ocr_engine = engine;
  // Models are loaded before timing starts, and one read outside the loop pays the first-run
  // allocations.
  orlune::warmup_bib_ocr(s);
  (void)read(photos.front().bytes, s);  // first run allocates

  int labelled = 0, found = 0, returned = 0, correct = 0;
  std::vector<double> seconds, cpu_seconds;
  for (const Photo& photo : photos) {
    const double cpu_start = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    const auto tokens = read(photo.bytes, s);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu_seconds.push_back(cpu_now() - cpu_start);
    // Recall counts each labelled bib once if it was read at least once. Precision counts each
    // returned token that is labelled, duplicates included. Labels [12, 345] with tokens [12, 7,
    // 12] give hits 1, right 2, returned 3.
    int hits = 0;
    for (const auto& bib : photo.bibs) hits += std::count(tokens.begin(), tokens.end(), bib) > 0 ? 1 : 0;
    int right = 0;
    for (const auto& token : tokens) right += std::count(photo.bibs.begin(), photo.bibs.end(), token) > 0 ? 1 : 0;
    labelled += static_cast<int>(photo.bibs.size());
    found += hits;
    returned += static_cast<int>(tokens.size());
    correct += right;
    // Verbose output lists only photos with a missed bib or a wrong token.
    if (verbose && (hits < static_cast<int>(photo.bibs.size()) || right < static_cast<int>(tokens.size()))) {
      std::cout << "  " << photo.name << " labelled [" << joined(photo.bibs) << "] read [" << joined(tokens) << "]\n";
    }
  }
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const double median = median_of(seconds);
  double total = 0;
  for (double t : seconds) total += t;
  // max(…, 1) gives 0% instead of dividing by zero when there are no labels or no tokens. The mean
  // is total / count, and the max comes from the sorted copy.
  std::cout << std::fixed << std::setprecision(3) << std::left << std::setw(10) << engine
            << " photos " << photos.size() << "  recall " << 100.0 * found / std::max(labelled, 1) << "% (" << found
            << "/" << labelled << ")  precision " << 100.0 * correct / std::max(returned, 1) << "% (" << correct << "/"
            << returned << ")  median " << median << " s  mean " << total / static_cast<double>(seconds.size())
            << " s  max " << sorted.back() << " s  median CPU " << median_of(cpu_seconds) << " s\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The data directory is the compiled default, replaced by ORLUNE_TEST_DATA_DIR if set and
  // non-empty, then by --data, which wins because arguments are parsed afterwards.
  std::filesystem::path data = ORLUNE_DEFAULT_TEST_DATA_DIR;
  if (const char* env = std::getenv("ORLUNE_TEST_DATA_DIR"); env != nullptr && *env != '\0') data = env;
  std::string engine = "all";
  int width = 0;
  std::size_t limit = static_cast<std::size_t>(-1);
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument as the option's value; a trailing flag without one exits with
    // code 2.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--data") data = value();
    else if (arg == "--engine") engine = value();
    else if (arg == "--width") width = std::stoi(value());
    else if (arg == "--limit") limit = static_cast<std::size_t>(std::stoul(value()));
    else if (arg == "--verbose" || arg == "-v") verbose = true;
    else if (arg == "--rec-min-ratio") (tuned ? *tuned : tuned.emplace()).recognition_min_ratio = std::stod(value());
    else if (arg == "--threads") (tuned ? *tuned : tuned.emplace()).intra_op_threads = std::stoi(value());
    else if (arg == "--det-side") (tuned ? *tuned : tuned.emplace()).detector_side = std::stoi(value());
    else if (arg == "--det-max-upscale") (tuned ? *tuned : tuned.emplace()).detector_max_upscale = std::stod(value());
    else if (arg == "--thresh") (tuned ? *tuned : tuned.emplace()).boxes.threshold = std::stof(value());
    else if (arg == "--box-thresh") (tuned ? *tuned : tuned.emplace()).boxes.box_threshold = std::stof(value());
    else if (arg == "--unclip") (tuned ? *tuned : tuned.emplace()).boxes.unclip_ratio = std::stof(value());
    else {
      std::cerr << "usage: bib_bench [--data DIR] [--engine auto|neural|tesseract|all] [--width N] [--limit N] [-v] [reader options]\n";
      return 2;
    }
  }
  const auto dir = data / "rbnr-set1";
  if (!std::filesystem::exists(dir / "labels.tsv")) {
    std::cerr << "No labelled photos at " << dir << "\n";
    return 1;
  }
  const auto photos = load(dir, width, limit);
  // Happens with --limit 0 or a labels file with no data rows.
  if (photos.empty()) return 1;
  std::cout << "bib_bench: " << photos.size() << " photos from " << dir
            << (width > 0 ? ", enlarged to " + std::to_string(width) + " px wide" : ", as stored") << "\n";
  // "all" runs auto, neural and tesseract in turn over the same loaded photos; any other value is
  // passed to the settings as given.
  const std::vector<std::string> engines =
      engine == "all" ? std::vector<std::string>{"auto", "neural", "tesseract"} : std::vector<std::string>{engine};
  for (const auto& e : engines) run(photos, e, verbose);
  return 0;
}
