// Benchmarks of the local face engine:
//   faces_bench detect   detection + embeddings per photo at 960 px (1 worker, 2 workers)
//   faces_bench search   find_matches_from_embedding over 10,000 and 100,000 faces
//   faces_bench store    saving 50 faces into a face list of 100,000 (file backend)
// With no argument all three run. Photos come from ../shared/data (or ORLUNE_TEST_DATA).
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "recognition/embedding_store.h"
#include "recognition/file_chunk_backend.h"
#include "recognition/local_face_engine.h"
#include "recognition/local_face_service.h"
#include "util/ids.h"

namespace fs = std::filesystem;
using namespace orlune;
using Clock = std::chrono::steady_clock;

namespace {

// Returns milliseconds of wall time on the steady clock.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns the upper middle element for even counts ({1, 2, 3, 4} gives 3), and 0 when empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// ORLUNE_TEST_DATA overrides the compiled default when it is set and non-empty.
fs::path data_root() {
  if (const char* configured = std::getenv("ORLUNE_TEST_DATA"); configured && *configured) return configured;
  return ORLUNE_TEST_DATA_DIR;
}

// Normal components divided by the vector's length give a unit vector in a uniformly random
// direction, so dot products between such vectors are cosine similarities.
Embedding random_unit(std::mt19937& random, std::size_t size = 512) {
  std::normal_distribution<float> normal;
  Embedding v(size);
  double norm = 0;
  for (auto& x : v) {
    x = normal(random);
    norm += double(x) * x;
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// A near copy of `base` whose dot product with it is about `similarity`.
Embedding similar_to(const Embedding& base, float similarity, std::mt19937& random) {
  // v = s·base + sqrt(1 − s²)·noise. A random unit noise vector is nearly orthogonal to base in
  // 512 dimensions, so v·base ≈ s and |v| ≈ 1; s = 0.6 weights the noise by 0.8 (0.36 + 0.64 = 1).
  // Normalising removes the small remaining drift.
  Embedding noise = random_unit(random, base.size());
  Embedding v(base.size());
  double norm = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = similarity * base[i] + std::sqrt(1 - similarity * similarity) * noise[i];
    norm += double(v[i]) * v[i];
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// Counts what a store writes, in front of a real backend.
class CountingBackend : public ChunkBackend {
 public:
  // Owns the real backend and forwards every call to it; only manifest and chunk writes are
  // counted.
  explicit CountingBackend(std::unique_ptr<ChunkBackend> inner) : inner_(std::move(inner)) {}
  // These atomic counters are read and reset by bench_store through a reference kept before the
  // store takes ownership.
  std::atomic<int> chunk_writes{0}, manifest_writes{0};
  std::optional<EmbeddingEntries> read_legacy(const std::string& id) override { return inner_->read_legacy(id); }
  void delete_legacy(const std::string& id) override { inner_->delete_legacy(id); }
  std::optional<Json> read_manifest(const std::string& id) override { return inner_->read_manifest(id); }
  void write_manifest(const std::string& id, const Json& m) override {
    ++manifest_writes;
    inner_->write_manifest(id, m);
  }
  EmbeddingEntries read_chunk(const std::string& id, const std::string& c) override { return inner_->read_chunk(id, c); }
  void write_chunk(const std::string& id, const std::string& c, const ChunkFaces& f) override {
    ++chunk_writes;
    inner_->write_chunk(id, c, f);
  }
  void delete_chunk(const std::string& id, const std::string& c) override { inner_->delete_chunk(id, c); }
  std::vector<std::string> list_chunk_ids(const std::string& id) override { return inner_->list_chunk_ids(id); }
  void delete_all(const std::string& id) override { inner_->delete_all(id); }

 private:
  std::unique_ptr<ChunkBackend> inner_;
};

// Every image in both folders, sorted by name, is scaled so its longer side is 960 px (4000x3000
// at 0.24 becomes 960x720) and re-encoded as JPEG quality 90. A missing folder is skipped.
std::vector<std::string> photos_at_960() {
  std::vector<std::string> encoded;
  for (const char* folder : {"rbnr-set1", "faces"}) {
    fs::path dir = data_root() / folder;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      auto ext = entry.path().extension().string();
      if (ext == ".JPG" || ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      cv::Mat image = _bytes_to_bgr(bytes.str());
      double scale = 960.0 / std::max(image.cols, image.rows);
      cv::Mat sized;
      // Uses area averaging when shrinking and cubic interpolation when enlarging.
      cv::resize(image, sized, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
      std::vector<unsigned char> jpeg;
      cv::imencode(".jpg", sized, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
      encoded.emplace_back(jpeg.begin(), jpeg.end());
    }
  }
  return encoded;
}

void bench_detection() {
  auto photos = photos_at_960();
  if (photos.empty()) {
    std::printf("detect: skipped, no photos under %s\n", data_root().c_str());
    return;
  }
  FaceAnalyzerProvider provider(model_packs_root());
  // Times decoding plus analysis of one photo and adds its face count to `faces`.
  auto run = [&](const FaceAnalyzer& analyzer, std::size_t index, std::size_t& faces) {
    auto start = Clock::now();
    faces += analyzer.analyze(_bytes_to_bgr(photos[index])).size();
    return ms_since(start);
  };
  // One worker, one runtime thread (the desktop indexer's per-thread analyzer).
  {
    // Runs on a separate thread because for_this_thread gives an analyzer for the calling thread.
    // The thread is joined at once, so the blocks do not overlap.
    std::thread([&] {
      auto analyzer = provider.for_this_thread(configured_face_model_pack());
      std::size_t faces = 0;
      // The warm-up call is untimed and its faces are discarded.
      run(*analyzer, 0, faces);  // warm-up
      faces = 0;
      std::vector<double> times;
      auto start = Clock::now();
      for (std::size_t i = 0; i < photos.size(); ++i) times.push_back(run(*analyzer, i, faces));
      double total = ms_since(start);
      std::printf("detect 1 worker (1 runtime thread): %zu photos at 960 px, %zu faces, median %.1f ms/photo, "
                  "%.2f photos/s\n", photos.size(), faces, median(times), 1000.0 * photos.size() / total);
    }).join();
  }
  // The shared analyzer with the runtime's own threads, one caller.
  {
    // The shared analyzer is called from this thread alone.
    auto analyzer = provider.shared(configured_face_model_pack());
    std::size_t faces = 0;
    run(*analyzer, 0, faces);
    faces = 0;
    std::vector<double> times;
    auto start = Clock::now();
    for (std::size_t i = 0; i < photos.size(); ++i) times.push_back(run(*analyzer, i, faces));
    double total = ms_since(start);
    std::printf("detect 1 caller (shared analyzer, runtime threads = cores): median %.1f ms/photo, %.2f photos/s\n",
                median(times), 1000.0 * photos.size() / total);
  }
  // Two workers, each with its own analyzer.
  {
    // Workers take photo indices from `next`, so each photo is analysed once between the two.
    std::atomic<std::size_t> next{0};
    std::vector<std::vector<double>> times(2);
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    Clock::time_point start;
    for (int w = 0; w < 2; ++w) {
      workers.emplace_back([&, w] {
        auto analyzer = provider.for_this_thread(configured_face_model_pack());
        std::size_t faces = 0;
        run(*analyzer, 0, faces);
        // Acts as a barrier: each worker warms up, the one that brings `ready` to 2 records the
        // start, and both spin until then, so warm-up stays out of the timed span.
        if (++ready == 2) start = Clock::now();
        while (ready < 2) std::this_thread::yield();
        for (std::size_t i; (i = next++) < photos.size();) times[w].push_back(run(*analyzer, i, faces));
      });
    }
    for (auto& worker : workers) worker.join();
    // Throughput uses the time from the barrier to the last join, and the median pools both
    // workers' per-photo times. Face counts are kept per worker and not printed.
    double total = ms_since(start);
    std::vector<double> all = times[0];
    all.insert(all.end(), times[1].begin(), times[1].end());
    std::printf("detect 2 workers (own analyzers): median %.1f ms/photo per worker, %.2f photos/s together\n",
                median(all), 1000.0 * photos.size() / total);
  }
}

// An in-memory backend: the search benchmark needs no files.
class NullBackend : public ChunkBackend {
 public:
  // Reads return nothing and writes are dropped, so the store holds what it is given only in
  // memory.
  std::optional<EmbeddingEntries> read_legacy(const std::string&) override { return std::nullopt; }
  void delete_legacy(const std::string&) override {}
  std::optional<Json> read_manifest(const std::string&) override { return std::nullopt; }
  void write_manifest(const std::string&, const Json&) override {}
  EmbeddingEntries read_chunk(const std::string&, const std::string&) override { return {}; }
  void write_chunk(const std::string&, const std::string&, const ChunkFaces&) override {}
  void delete_chunk(const std::string&, const std::string&) override {}
  std::vector<std::string> list_chunk_ids(const std::string&) override { return {}; }
  void delete_all(const std::string&) override {}
};

void bench_search() {
  std::mt19937 random(42);
  // Each size builds a new store, index and service, so the two runs share only the random
  // generator.
  for (std::size_t count : {10'000u, 100'000u}) {
    ChunkedFaceEmbeddingStore store(std::make_unique<NullBackend>(), 500);
    FileFaceImageIndex index(fs::temp_directory_path() / "orlune-faces-bench-index");
    FaceAnalyzerProvider provider(model_packs_root());
    // The plain scan below uses the same 0.5 cutoff, and its check is skipped once 50 matches come
    // back.
    LocalFaceService service(store, index, provider, "buffalo_l", MatchLimits{0.5, 50});
    Embedding query = random_unit(random);
    EmbeddingEntries faces;
    faces.reserve(count);
    // For 10,000 faces this gives 10 faces near 0.6 and 10 near 0.48. For 100,000 it gives 100 of
    // each, more than 50, so the mismatch check below does not apply.
    for (std::size_t i = 0; i < count; ++i) {
      // 1 in 1,000 faces is the query's person (about 0.6), a few more sit near the threshold.
      Embedding v = i % 1000 == 0 ? similar_to(query, 0.6f, random)
                    : i % 1000 == 1 ? similar_to(query, 0.48f, random)
                                    : random_unit(random);
      faces.emplace_back(new_uuid(), std::move(v));
    }
    store.save_many_sync("bench", faces);
    std::vector<double> times;
    std::size_t matches = 0;
    // Times 30 queries; `matches` keeps the count from the last one.
    for (int run = 0; run < 30; ++run) {
      auto start = Clock::now();
      matches = service.find_matches_from_embedding("bench", query).size();
      times.push_back(ms_since(start));
    }
    // The same scan without the 8-bit pre-filter, for comparison.
    std::vector<double> plain_times;
    for (int run = 0; run < 10; ++run) {
      auto start = Clock::now();
      std::size_t plain = 0;
      // Compares dot products of unit vectors with 0.5 and counts the faces at or above it.
      for (const auto& [id, v] : faces) {
        float sum = 0;
        for (std::size_t k = 0; k < v.size(); ++k) sum += v[k] * query[k];
        plain += sum >= 0.5f;
      }
      plain_times.push_back(ms_since(start));
      // Reported only when the counts differ and the service returned fewer than 50.
      if (plain != matches && matches < 50) std::printf("search: MISMATCH %zu vs %zu\n", plain, matches);
    }
    std::printf("search %zu faces x 512: median %.2f ms/query (%zu matches); plain float scan of separate "
                "vectors %.2f ms\n", count, median(times), matches, median(plain_times));
    // The index directory has a fixed name, so it is removed after each size.
    fs::remove_all(fs::temp_directory_path() / "orlune-faces-bench-index");
  }
}

void bench_store() {
  // A unique directory per run keeps earlier files out of the counts.
  fs::path dir = fs::temp_directory_path() / ("orlune-faces-bench-" + new_uuid());
  auto counting = std::make_unique<CountingBackend>(std::make_unique<FileChunkBackend>(dir));
  // The reference is taken before ownership moves to the store.
  CountingBackend& counter = *counting;
  ChunkedFaceEmbeddingStore store(std::move(counting), 500);
  std::mt19937 random(7);
  EmbeddingEntries faces;
  for (std::size_t i = 0; i < 100'000; ++i) faces.emplace_back(new_uuid(), random_unit(random));
  auto start = Clock::now();
  store.save_many_sync("bench", faces);
  std::printf("store: first save of 100,000 faces: %.0f ms, %d chunk files\n", ms_since(start),
              counter.chunk_writes.load());
  std::vector<double> times;
  int worst_chunks = 0, worst_manifests = 0;
  for (int run = 0; run < 10; ++run) {
    EmbeddingEntries batch;
    for (int i = 0; i < 50; ++i) batch.emplace_back(new_uuid(), random_unit(random));
    // Counters are reset before each batch so they hold one save's writes; the worst of the 10
    // runs is printed.
    counter.chunk_writes = 0;
    counter.manifest_writes = 0;
    auto t = Clock::now();
    store.save_many_sync("bench", batch);
    times.push_back(ms_since(t));
    worst_chunks = std::max(worst_chunks, counter.chunk_writes.load());
    worst_manifests = std::max(worst_manifests, counter.manifest_writes.load());
  }
  std::printf("store: save 50 faces into %zu: median %.1f ms, at most %d chunk write(s) and %d manifest write(s)\n",
              store.face_count("bench"), median(times), worst_chunks, worst_manifests);
  // A fresh store over the same directory, with no counter and no earlier reads; face_count is
  // timed as its first access to the written files.
  ChunkedFaceEmbeddingStore reread(std::make_unique<FileChunkBackend>(dir), 500);
  start = Clock::now();
  std::size_t loaded = reread.face_count("bench");
  std::printf("store: first load of %zu faces from files: %.0f ms\n", loaded, ms_since(start));
  fs::remove_all(dir);
}

}  // namespace

// Runs search, then store, then detect, in that order; an unknown name runs nothing and still
// returns 0.
int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
  if (what == "all" || what == "search") bench_search();
  if (what == "all" || what == "store") bench_store();
  if (what == "all" || what == "detect") bench_detection();
  return 0;
}
