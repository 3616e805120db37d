// A client that goes away in the middle of a ZIP download leaves no temporary file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flow_support.h"
#include "service_process.h"

namespace orlune::testing {
namespace {
namespace fs = std::filesystem;

// Counts only direct entries of dir, not subfolders, whose name begins with "orlune-matches-";
// rfind with start position 0 tests just the prefix.
std::size_t temp_archives(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    count += entry.path().filename().string().rfind("orlune-matches-", 0) == 0;
  }
  return count;
}

TEST(ZipStream, DisconnectRemovesTheTemporaryArchive) {
  const fs::path temp = make_temp_dir("orlune-zip-temp");
  // TMPDIR points at a fresh folder, so any archive found there belongs to this service alone.
  ServiceProcess service(testing::Env{{"ADMIN_API_KEY", "key-123"}, {"FACE_MODE", "demo"}, {"TMPDIR", temp.string()}});
  HttpClient client(service.base_url());
  const std::vector<std::pair<std::string, std::string>> admin = {{"X-Admin-Key", "key-123"}};
  const std::string event_id =
      client.multipart("POST", "/api/events", {text_part("name", "Zip")}, admin).json()["id"];
  Json ids = Json::array();
  // Twelve 1400×1000 images make the archive larger than the 100,000-byte cut-off used below,
  // which the EXPECT_LT on received depends on.
  for (int i = 0; i < 12; ++i) {
    const auto image = client.multipart("POST", "/api/events/" + event_id + "/images",
                                        {file_part("file", "p" + std::to_string(i) + ".jpg", noise_jpeg(1400, 1000, i))},
                                        admin);
    ASSERT_EQ(image.status, 200) << image.body;
    ids.push_back(image.json()["id"]);
  }
  // A complete download removes its archive too.
  const auto full = client.post_json("/api/events/" + event_id + "/matches/download", {{"image_ids", ids}});
  ASSERT_EQ(full.status, 200);
  // A full download has to contain all 12 images before the interrupted one is tried.
  EXPECT_EQ(read_zip(full.body).size(), 12u);

  // Reads at least 100,000 bytes of the same download, then closes the connection before the body
  // ends.
  const std::size_t received =
      client.post_json_and_hang_up("/api/events/" + event_id + "/matches/download", {{"image_ids", ids}}, 100000);
  EXPECT_GE(received, 100000u);
  EXPECT_LT(received, full.body.size());
  // Cleanup after a disconnect need not be immediate, so the folder is polled every 50 ms for up
  // to 20 seconds before the final check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (temp_archives(temp) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(temp_archives(temp), 0u);
  // The service must still answer after the dropped download.
  EXPECT_EQ(client.get("/api/health").status, 200);
  service.stop();
  fs::remove_all(temp);
}

}  // namespace
}  // namespace orlune::testing
