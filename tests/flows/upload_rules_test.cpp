// Uploads that must be refused cleanly, and concurrent uploads that must count exactly.
#include <gtest/gtest.h>

#include <thread>

#include "flow_support.h"
#include "service_process.h"

namespace orlune::testing {
namespace {
namespace fs = std::filesystem;

// Admin header whose value matches the ADMIN_API_KEY passed to the service in SetUp; every event
// creation and upload below sends it.
const std::vector<std::pair<std::string, std::string>> kAdmin = {{"X-Admin-Key", "key-123"}};

// Counts regular files at any depth below dir, adding the bool from is_regular_file as 1 or 0; a
// folder that was never created counts as 0 rather than throwing from the iterator.
std::size_t files_below(const fs::path& dir) {
  std::size_t count = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) count += entry.is_regular_file();
  return count;
}

class Uploads : public ::testing::Test {
 protected:
  // Each test gets its own service process, started with a 4 MB body limit and demo face mode, and
  // one fresh event; ASSERT_EQ stops the test if the event cannot be created, so event_id_ is
  // always set when a test body runs.
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{{"ADMIN_API_KEY", "key-123"}, {"FACE_MODE", "demo"}},
        std::vector<std::string>{"--max-body-mb", "4"});
    client_ = std::make_unique<HttpClient>(service_->base_url());
    const auto event = client_->multipart("POST", "/api/events", {text_part("name", "Uploads")}, kAdmin);
    ASSERT_EQ(event.status, 200) << event.body;
    event_id_ = event.json()["id"];
  }
  // Posts the parts as admin to the images route of the event made in SetUp.
  HttpResult upload(std::vector<FormPart> parts) {
    return client_->multipart("POST", "/api/events/" + event_id_ + "/images", parts, kAdmin);
  }
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<HttpClient> client_;
  std::string event_id_;
};

TEST_F(Uploads, RefusedUploadsLeaveNothingStored) {
  // Each case must be refused with its status, and its detail text is compared only when one is
  // given. The last body is 5 * 1024 * 1024 = 5,242,880 bytes, above the 4 MB limit from SetUp, so
  // the service must answer 413 before reading the file.
  struct Case {
    const char* name;
    std::vector<FormPart> parts;
    long status;
    const char* detail;
  } cases[] = {
      {"no file", {text_part("photographer_id", "")}, 422, nullptr},
      {"empty file", {file_part("file", "a.jpg", "")}, 400, "Empty file"},
      {"not a photo name", {file_part("file", "notes.txt", "hello")}, 400, "Unsupported file type: notes.txt"},
      {"unknown photographer", {file_part("file", "a.jpg", noise_jpeg(64, 64)), text_part("photographer_id", "nobody")},
       400, "Unknown photographer"},
      {"too large a body", {file_part("file", "big.jpg", std::string(5 * 1024 * 1024, 'x'))}, 413, nullptr},
  };
  for (const Case& c : cases) {
    const auto response = upload(c.parts);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    if (c.detail) {
      EXPECT_EQ(response.json()["detail"], c.detail) << c.name;
    }
  }
  // Refusals are checked both on disk and in the listing, so a file written before validation
  // failed, or a row left without its file, would each show up here.
  EXPECT_EQ(files_below(service_->data_dir() / "photos"), 0u);
  EXPECT_EQ(client_->get("/api/events/" + event_id_ + "/images").json()["total"], 0);
}

TEST_F(Uploads, NamesArePlainAndBytesThatAreNoImageStillNeedAName) {
  // A name with folders and control characters is kept as its last plain component.
  const auto nested = upload({file_part("file", "holiday/day1/\x01IMG_1.JPG", noise_jpeg(80, 60))});
  ASSERT_EQ(nested.status, 200) << nested.body;
  EXPECT_EQ(nested.json()["filename"], "IMG_1.JPG");
  // 80 is the width given to noise_jpeg, so the stored image was decoded despite its odd name.
  EXPECT_EQ(nested.json()["image_width"], 80);
  // A file sent without a name is stored as photo.jpg.
  const auto unnamed = upload({FormPart{"file", noise_jpeg(40, 40), "", "image/jpeg"}});
  ASSERT_EQ(unnamed.status, 200) << unnamed.body;
  EXPECT_EQ(unnamed.json()["filename"], "photo.jpg");
  // Bytes that are no image but carry a photo name are kept without derived images.
  const auto fake = upload({file_part("file", "fake.jpg", "definitely not a jpeg")});
  ASSERT_EQ(fake.status, 200) << fake.body;
  // nullptr compares against JSON null: the upload succeeds, but no thumbnail or size can be
  // derived from bytes that do not decode.
  EXPECT_EQ(fake.json()["thumbnail_url"], nullptr);
  EXPECT_EQ(fake.json()["image_width"], nullptr);
}

TEST_F(Uploads, FourConcurrentClientsEndWithExactCounters) {
  // 4 clients times 3 photos gives the 12 that the listing, the event count and the storage sum
  // must all agree on.
  constexpr int kClients = 4;
  constexpr int kPhotosEach = 3;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop variable changes while threads run; each thread
    // opens its own HttpClient rather than sharing client_.
    clients.emplace_back([&, c] {
      HttpClient client(service_->base_url());
      for (int i = 0; i < kPhotosEach; ++i) {
        // Sizes and the third argument differ per photo, for example client 2, photo 1 sends
        // 320×201 with third argument 21, so no two uploads carry the same bytes.
        const auto response = client.multipart(
            "POST", "/api/events/" + event_id_ + "/images",
            {file_part("file", "c" + std::to_string(c) + "_" + std::to_string(i) + ".jpg",
                       noise_jpeg(300 + 10 * c, 200 + i, c * 10 + i))},
            kAdmin);
        // Failures are counted in an atomic and checked after join, because an ASSERT inside the
        // thread lambda would only return from that lambda.
        if (response.status != 200) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(failures.load(), 0);
  // limit=100 is well above 12, so total is read from a single page.
  const Json page = client_->get("/api/events/" + event_id_ + "/images?limit=100").json();
  ASSERT_EQ(page["total"], kClients * kPhotosEach);
  const Json events = client_->get("/api/events").json();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["image_count"], kClients * kPhotosEach);
  // The expected size is the sum of every file two levels under photos, plus every file directly
  // inside photo-thumbnails or photo-index-images, wherever those folders sit in the data
  // directory.
  long long expected_bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(service_->data_dir())) {
    const std::string folder = entry.path().parent_path().filename().string();
    if (entry.is_regular_file() && (entry.path().parent_path().parent_path().filename() == "photos" ||
                                    folder == "photo-thumbnails" || folder == "photo-index-images")) {
      expected_bytes += static_cast<long long>(entry.file_size());
    }
  }
  // storage_bytes must equal that disk sum exactly, which lost or doubled updates from the
  // concurrent uploads would break.
  EXPECT_EQ(events[0]["storage_bytes"], expected_bytes);
}

}  // namespace
}  // namespace orlune::testing
