// Photo routes through the real service on 127.0.0.1:
//   photo_routes_bench ingest [photos] [source.jpg]  24-megapixel uploads, index on upload off and
//                                                    on, 1 and 4 clients: photos/s, peak memory
//   photo_routes_bench search [photos]               selfie search in an event of N indexed
//                                                    photos: median and p95 latency
//   photo_routes_bench zip [photos]                  ZIP of N 8 MB photos vs `zip -0` of the
//                                                    same files: MB/s and peak memory
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "service_process.h"

namespace fs = std::filesystem;
using namespace orlune;
using namespace orlune::testing;

namespace {

using Clock = std::chrono::steady_clock;
// Sent on every admin route; the key matches the ADMIN_API_KEY that each ServiceProcess below is
// started with.
const std::vector<std::pair<std::string, std::string>> kAdmin = {{"X-Admin-Key", "bench"}};

// Reads the whole file as binary bytes; a missing file gives an empty string rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses wall-clock seconds on the steady clock, so system clock changes do not skew the rates.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A photo of `megapixels` made from a real photograph (scaled), so it compresses like one.
std::string photo_of(const fs::path& source, double megapixels, int quality = 92) {
  cv::Mat image = cv::imread(source.string(), cv::IMREAD_COLOR);
  if (image.empty()) throw std::runtime_error("cannot read " + source.string());
  // The scale per axis is the square root of the pixel ratio, so the area reaches the target. For
  // example, a 2560x1600 source (4,096,000 px) at 24 MP gives sqrt(24e6 / 4.096e6) ≈ 2.42, about
  // 6197x3873.
  const double scale = std::sqrt(megapixels * 1e6 / (image.cols * static_cast<double>(image.rows)));
  cv::resize(image, image, cv::Size(), scale, scale, cv::INTER_CUBIC);
  // Sensor-like grain, so that the file is as large as a camera's (about 0.4 bytes per pixel).
  cv::Mat grain(image.size(), CV_16SC3);
  // A fixed seed makes the grain, and so the JPEG bytes, identical on every call and every run.
  cv::theRNG().state = 7;
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
  cv::Mat noisy;
  // Adds the noise in 16-bit signed values so negative noise does not wrap; converting back to
  // 8-bit saturates to 0..255.
  image.convertTo(noisy, CV_16SC3);
  noisy += grain;
  noisy.convertTo(image, CV_8UC3);
  std::vector<uchar> out;
  cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, quality});
  return std::string(out.begin(), out.end());
}

// Prefers a fixed wallpaper path, then the first .jpg or .JPG found under the shared data
// directory. Throws if neither exists, which main reports with exit code 1.
fs::path default_source() {
  const fs::path forest = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";  // a real photo
  if (fs::exists(forest)) return forest;
  for (const auto& entry : fs::recursive_directory_iterator(ORLUNE_SHARED_DATA_DIR)) {
    if (entry.path().extension() == ".JPG" || entry.path().extension() == ".jpg") return entry.path();
  }
  throw std::runtime_error("no source photo found");
}

// Creates an event with a single name field and returns its id; any status other than 200 throws
// with the response body.
std::string create_event(HttpClient& client, const std::string& name) {
  const auto response = client.multipart("POST", "/api/events", {FormPart{"name", name, std::nullopt, ""}}, kAdmin);
  if (response.status != 200) throw std::runtime_error("event creation failed: " + response.body);
  return response.json()["id"];
}

// The one encoded photo is reused for every upload, so all four runs send identical bytes.
void ingest(int photos, const fs::path& source) {
  const std::string photo = photo_of(source, 24.0);
  std::printf("ingest: %d uploads of a 24 MP JPEG (%.1f MB) per run\n", photos, photo.size() / 1e6);
  for (const bool index : {false, true}) {
    for (const int clients : {1, 4}) {
      // Each of the four configurations (indexing off/on × 1/4 clients) gets a fresh service
      // process, so its peak memory and its event are its own.
      ServiceProcess service(Env{{"ADMIN_API_KEY", "bench"}, {"INDEX_ON_UPLOAD", index ? "true" : "false"}},
                             {"--workers", "4"});
      HttpClient client(service.base_url());
      const std::string event = create_event(client, "Ingest");
      std::atomic<int> next{0};
      std::atomic<int> failures{0};
      const auto start = Clock::now();
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
          // Each thread uploads through its own client rather than sharing `client`.
          HttpClient own(service.base_url());
          // fetch_add hands out each upload index once across threads, so exactly `photos` uploads
          // are made in total however many clients run. For example, with 12 photos and 4 clients,
          // indices 0..11 are shared out and any later value ends a thread's loop.
          while (next.fetch_add(1) < photos) {
            const auto r = own.multipart("POST", "/api/events/" + event + "/images",
                                         {FormPart{"file", photo, "photo.jpg", "image/jpeg"}}, kAdmin);
            if (r.status != 200) ++failures;
          }
        });
      }
      for (auto& t : threads) t.join();
      // Elapsed time spans the first thread start to the last join; photos/s is photos / elapsed,
      // so 12 photos in 6 s gives 2.00.
      const double elapsed = seconds_since(start);
      std::printf("  index_on_upload=%-5s clients=%d  %.2f photos/s  peak service memory %.0f MiB%s\n",
                  index ? "true" : "false", clients, photos / elapsed, service.peak_memory_mib(),
                  failures ? "  (FAILURES)" : "");
    }
  }
}

void search(int photos) {
  // Source photos are the .JPG files of the race set, sorted so that upload and query order repeat
  // between runs.
  const fs::path race = fs::path(ORLUNE_SHARED_DATA_DIR) / "rbnr-set1";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(race)) {
    if (entry.path().extension() == ".JPG") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  // Indexing on upload is on and the bib OCR engine is set to none.
  ServiceProcess service(Env{{"ADMIN_API_KEY", "bench"}, {"INDEX_ON_UPLOAD", "true"}, {"BIB_OCR_ENGINE", "none"}},
                         {"--workers", "2"});
  HttpClient client(service.base_url());
  const std::string event = create_event(client, "Search");
  const auto start = Clock::now();
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&] {
      HttpClient own(service.base_url());
      // Photo numbers beyond the number of files reuse them in turn through the modulo; with 300
      // files, index 301 uploads files[1]. Upload status is not checked here.
      for (int i; (i = next.fetch_add(1)) < photos;) {
        const fs::path& file = files[static_cast<std::size_t>(i) % files.size()];
        own.multipart("POST", "/api/events/" + event + "/images",
                      {FormPart{"file", read_file(file), file.filename().string(), "image/jpeg"}}, kAdmin);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("search: indexed %d photos in %.0f s\n", photos, seconds_since(start));
  std::vector<double> latencies;
  // The 40 selfies are the first 40 files in sorted order (cycling if there are fewer), so each
  // query image is also in the event. Search requests carry no admin header.
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string selfie = read_file(files[i % files.size()]);
    const auto t0 = Clock::now();
    const auto r = client.multipart("POST", "/api/events/" + event + "/search",
                                    {FormPart{"file", selfie, "selfie.jpg", "image/jpeg"}});
    // Latency covers the whole HTTP round trip and is recorded even for failed searches.
    latencies.push_back(seconds_since(t0) * 1000.0);
    if (r.status != 200) std::printf("  search failed: %s\n", r.body.c_str());
  }
  std::sort(latencies.begin(), latencies.end());
  // Over 40 sorted samples, the median is element 20 (the 21st) and p95 is element 40*95/100 = 38
  // (the 39th).
  std::printf("  selfie search over %d photos: median %.0f ms, p95 %.0f ms (40 queries)\n", photos,
              latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100]);
}

void zip(int photos) {
  const fs::path source = default_source();
  // The same bytes are also written here so that `zip -0` packs identical files; the directory is
  // removed at the end.
  const fs::path files = fs::temp_directory_path() / "orlune-zip-bench";
  fs::create_directories(files);
  ServiceProcess service(Env{{"ADMIN_API_KEY", "bench"}, {"FACE_MODE", "demo"}});
  HttpClient client(service.base_url());
  const std::string event = create_event(client, "Zip");
  Json ids = Json::array();
  // One 16 MP photo at quality 97 is the base for every file in the archive.
  std::string photo = photo_of(source, 16.0, 97);
  std::printf("zip: %d photos of %.1f MB\n", photos, photo.size() / 1e6);
  for (int i = 0; i < photos; ++i) {
    // Changes one byte three from the end and keeps the last two bytes, so consecutive files
    // differ.
    photo[photo.size() - 3] = static_cast<char>(i);  // distinct files, still a valid JPEG end
    std::ofstream(files / ("p" + std::to_string(i) + ".jpg"), std::ios::binary) << photo;
    const auto r = client.multipart("POST", "/api/events/" + event + "/images",
                                    {FormPart{"file", photo, "p" + std::to_string(i) + ".jpg", "image/jpeg"}}, kAdmin);
    // Upload status is not checked; each returned id is collected for the download request.
    ids.push_back(r.json()["id"]);
  }
  // Peak memory is read before the download so it can be printed next to the peak afterwards,
  // showing what the ZIP adds.
  const double before = service.peak_memory_mib();
  auto start = Clock::now();
  // Timing covers the whole download request for all collected ids; the archive arrives in memory
  // as the response body.
  const auto archive = client.post_json("/api/events/" + event + "/matches/download", {{"image_ids", ids}});
  const double service_seconds = seconds_since(start);
  // MB/s divides the archive size by the request time, so 800 MB in 4 s gives 200.
  std::printf("  service ZIP: %.1f MB in %.2f s = %.0f MB/s; peak memory %.0f MiB (before the ZIP %.0f MiB)\n",
              archive.body.size() / 1e6, service_seconds, archive.body.size() / 1e6 / service_seconds,
              service.peak_memory_mib(), before);
  start = Clock::now();
  // `zip -0` stores files without compression. The timing includes starting the shell, and if the
  // command fails no line is printed.
  const std::string command = "cd " + files.string() + " && zip -q -0 " + (files / "out.zip").string() + " p*.jpg";
  if (std::system(command.c_str()) == 0) {
    const double zip_seconds = seconds_since(start);
    const auto size = fs::file_size(files / "out.zip");
    std::printf("  zip -0:      %.1f MB in %.2f s = %.0f MB/s\n", size / 1e6, zip_seconds, size / 1e6 / zip_seconds);
  }
  fs::remove_all(files);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a missing or non-numeric count, and 0 selects each mode's default (12, 2000
  // or 100).
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  try {
    // Ingest takes an optional source photo as the third argument; otherwise it uses
    // default_source.
    if (mode == "ingest") ingest(count ? count : 12, argc > 3 ? fs::path(argv[3]) : default_source());
    else if (mode == "search") search(count ? count : 2000);
    else if (mode == "zip") zip(count ? count : 100);
    else {
      std::fprintf(stderr, "usage: photo_routes_bench ingest|search|zip [count]\n");
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "photo_routes_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
