// Times of the local store's image operations on collections of 1,000 to 50,000 image
// records, with the parsed-array cache and without it.
//
//   store_bench [--sizes 1000,10000,50000] [--seconds 1.0] [--dir /tmp]
//
// Each operation is repeated until `seconds` have passed (at least 3 and at most 500
// times); the table gives the mean time of one call in milliseconds.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/local_data_service.h"
#include "util/ids.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using orlune::Json;

// Every sample record carries this one event id, so per-event operations cover the whole
// collection.
constexpr const char* kEventId = "6f1c2a8e-1b7d-4c1e-9a55-3d2b8c7e0f11";

// The index varies the fields per record. Index 1234 gives filename IMG_11234.JPG, bibs "334" (100
// + 1234 % 900) and "A34" (1234 % 50), and an upload time 1234 s after the base second. Each
// record also gets two fresh face UUIDs.
Json sample_image(const std::string& id, long long index) {
  Json image = Json::object();
  image["id"] = id;
  image["event_id"] = kEventId;
  image["blob_url"] = std::string("/local-data/") + kEventId + "/" + id + ".jpg";
  image["thumbnail_url"] = "/local-data/photo-thumbnails/" + id + ".jpg";
  image["index_image_url"] = "/local-data/photo-index-images/" + id + ".jpg";
  image["filename"] = "IMG_" + std::to_string(10000 + index) + ".JPG";
  image["face_count"] = 2;
  image["persisted_face_ids"] = Json::array({orlune::new_uuid(), orlune::new_uuid()});
  image["bib_numbers"] =
      Json::array({std::to_string(100 + index % 900), "A" + std::to_string(index % 50)});
  image["face_indexed"] = true;
  image["bib_indexed"] = true;
  image["photographer_id"] = nullptr;
  image["photographer_name"] = nullptr;
  image["blob_bytes"] = 2500000 + index;
  image["uploaded_at"] = orlune::utc_timestamp(
      std::chrono::system_clock::time_point(std::chrono::seconds(1714564800 + index)));
  image["image_width"] = 4000;
  image["image_height"] = 6000;
  return image;
}

struct Timing {
  double mean_ms = 0;      // wall clock
  double mean_cpu_ms = 0;  // processor time of this process (user + system)
  int calls = 0;
};

double cpu_ms_now() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Calls repeat until at least 3 have run and `seconds` have passed, or until 500 calls. With 1 s,
// a 5 ms call runs about 200 times, while a 0.5 ms call stops at 500 after about 250 ms. The call
// index lets callbacks vary their input.
Timing time_calls(double seconds, const std::function<void(int)>& call) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const double cpu_start = cpu_ms_now();
  int calls = 0;
  while (calls < 500) {
    call(calls);
    ++calls;
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (calls >= 3 && elapsed >= seconds) break;
  }
  const double total = std::chrono::duration<double, std::milli>(clock::now() - start).count();
  // Both figures are means over all calls. The CPU clock counts every thread of the process, so
  // CPU ms can exceed wall ms when several threads work.
  return {total / calls, (cpu_ms_now() - cpu_start) / calls, calls};
}

void report(long long size, const char* cache, const char* operation, const Timing& timing) {
  std::printf("%-8lld %-6s %-18s %12.3f %12.3f %6d\n", size, cache, operation, timing.mean_ms,
              timing.mean_cpu_ms, timing.calls);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes = {1000, 10000, 50000};
  double seconds = 1.0;
  fs::path base = fs::temp_directory_path();
  // Options are read as flag/value pairs. An unknown flag skips its value, and a trailing flag
  // with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes.clear();
      for (const std::string& part : orlune::split(argv[i + 1], ','))
        sizes.push_back(std::stoll(part));
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::stod(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      base = argv[i + 1];
    }
  }

  std::printf("%-8s %-6s %-18s %12s %12s %6s\n", "records", "cache", "operation", "wall ms/call",
              "cpu ms/call", "calls");
  for (const long long size : sizes) {
    // mkdtemp rewrites the XXXXXX in place, so `pattern` becomes the path of a fresh directory for
    // each size.
    std::string pattern = (base / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    const fs::path root = pattern;
    std::vector<std::string> ids;
    Json images = Json::array();
    for (long long i = 0; i < size; ++i) {
      ids.push_back(orlune::new_uuid());
      images.push_back(sample_image(ids.back(), i));
    }
    {
      std::ofstream out(root / "images.json", std::ios::binary);
      out << orlune::dump_stored_json(images);
    }
    // Replacing the array frees the built records before timing, so they do not add to memory use
    // during the runs.
    images = Json();
    std::printf("# %lld records, images.json %.1f MB\n", size,
                static_cast<double>(fs::file_size(root / "images.json")) / 1e6);

    for (const auto cache : {orlune::CollectionCache::enabled, orlune::CollectionCache::disabled}) {
      const char* cache_name = cache == orlune::CollectionCache::enabled ? "on" : "off";
      // Both cache modes open the same file in turn. The run without the cache therefore sees
      // records already changed by the updates of the cached run.
      orlune::LocalDataService store(root, cache);
      // A fixed seed makes both cache modes look up and update the same sequence of ids.
      std::mt19937 random(42);
      auto any_id = [&] { return ids[random() % ids.size()]; };
      store.count_event_images(kEventId);  // first parse is not part of the figures

      const Timing get = time_calls(seconds, [&](int) {
        if (!store.get_event_image(kEventId, any_id())) std::abort();
      });
      report(size, cache_name, "get_event_image", get);
      const Timing list = time_calls(seconds, [&](int call) {
        // Pages 1 to 5 are requested in turn, 50 records each, and the process aborts unless the
        // page is full.
        const auto page = store.list_event_images(kEventId, 1 + call % 5, 50);
        if (page.items.size() != static_cast<std::size_t>(std::min<long long>(50, size)))
          std::abort();
      });
      report(size, cache_name, "list_event_images", list);
      // The first change after a parse serialises every record; later ones only theirs.
      double first_cpu = cpu_ms_now();
      const auto first_start = std::chrono::steady_clock::now();
      // The value -1 marks this single timed change apart from the loop's rounds, which are
      // numbered from 0.
      store.update_image(kEventId, any_id(), Json{{"bench_round", -1}});
      report(
          size, cache_name, "update_image 1st",
          {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start)
               .count(),
           cpu_ms_now() - first_cpu, 1});
      const Timing update = time_calls(seconds, [&](int call) {
        store.update_image(kEventId, any_id(), Json{{"bench_round", call}});
      });
      report(size, cache_name, "update_image", update);
      std::fflush(stdout);
    }
    // The temporary directory and its images.json are deleted before the next size is built.
    fs::remove_all(root);
  }
  return 0;
}
