/*
 * Tests the admin settings endpoint against a running service. It checks the defaults served while
 * app-settings.json is absent and writes that store only some keys and leave the file untouched
 * when nothing changes. It also checks the range of automatch_lookback_days and the lenient
 * reading of edited or broken files. Each test reads or writes that file in the service's data
 * directory directly to see what was stored.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "http_client.h"
#include "service_process.h"

namespace orlune {
namespace {
namespace fs = std::filesystem;
using testing::HttpClient;
using testing::ServiceProcess;

// Passes the admin check in both tests because it matches the ADMIN_API_KEY they configure.
const std::vector<std::pair<std::string, std::string>> kAdmin = {{"X-Admin-Key", "key-123"}};

Json read_json(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

TEST(AdminSettings, DefaultsUntilTheFirstWriteThenOnlyRealChanges) {
  ServiceProcess service(testing::Env{{"ADMIN_API_KEY", "key-123"}, {"PUBLIC_SITE_URL", "https://photos.example/"}});
  HttpClient client(service.base_url());
  // A GET made before any write must not create this file.
  const fs::path file = service.data_dir() / "app-settings.json";
  EXPECT_EQ(client.get("/api/admin/settings").status, 401);

  // public_site_url comes back without its trailing slash, and updated_at is null while nothing is
  // stored.
  const Json defaults = client.get("/api/admin/settings", kAdmin).json();
  EXPECT_EQ(defaults, Json({{"photographer_assignment_emails_enabled", true},
                            {"index_on_upload", false},
                            {"automatch_lookback_days", 30},
                            {"email_configured", false},
                            {"public_site_url", "https://photos.example"},
                            {"download_prefer_sas", true},
                            {"updated_at", nullptr}}));
  EXPECT_FALSE(fs::exists(file));

  const Json first = client.put_json("/api/admin/settings", {{"index_on_upload", true}}, kAdmin).json();
  EXPECT_EQ(first["index_on_upload"], true);
  EXPECT_EQ(first["automatch_lookback_days"], 30);
  ASSERT_TRUE(first["updated_at"].is_string());
  const Json stored = read_json(file);
  // The stored object holds only these four keys, in this order; email_configured, public_site_url
  // and download_prefer_sas are answered but not written.
  std::vector<std::string> keys;
  for (const auto& item : stored.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"photographer_assignment_emails_enabled", "index_on_upload",
                                            "automatch_lookback_days", "updated_at"}));
  // The health endpoint reflects the stored index_on_upload.
  EXPECT_EQ(client.get("/api/health").json()["index_on_upload"], true);

  // A PUT equal to the stored values keeps updated_at and leaves the file's modification time
  // unchanged.
  const auto before = fs::last_write_time(file);
  const Json again = client.put_json("/api/admin/settings", {{"index_on_upload", true}}, kAdmin).json();
  EXPECT_EQ(again["updated_at"], first["updated_at"]);
  EXPECT_EQ(fs::last_write_time(file), before);

  // 0 and 366 are just outside the accepted lookback range, and a refused PUT leaves the stored 30
  // in place.
  for (int days : {0, 366}) {
    const auto refused = client.put_json("/api/admin/settings", {{"automatch_lookback_days", days}}, kAdmin);
    EXPECT_EQ(refused.status, 422) << days;
  }
  EXPECT_EQ(read_json(file)["automatch_lookback_days"], 30);
}

TEST(AdminSettings, StoredValuesAreReadLeniently) {
  ServiceProcess service(testing::Env{{"ADMIN_API_KEY", "key-123"}});
  HttpClient client(service.base_url());
  const fs::path file = service.data_dir() / "app-settings.json";
  // 900 is clamped to 365 and a non-number falls back to 30. The string "false" reads as true,
  // while 0 and an empty array read as false. Unparsable JSON gives the defaults with updated_at
  // null.
  const std::pair<std::string, Json> cases[] = {
      {R"({"automatch_lookback_days": 900})", {{"automatch_lookback_days", 365}}},
      {R"({"automatch_lookback_days": "abc"})", {{"automatch_lookback_days", 30}}},
      {R"({"index_on_upload": "false"})", {{"index_on_upload", true}}},
      {R"({"index_on_upload": 0, "photographer_assignment_emails_enabled": []})",
       {{"index_on_upload", false}, {"photographer_assignment_emails_enabled", false}}},
      {"{broken", {{"automatch_lookback_days", 30}, {"updated_at", nullptr}}},
  };
  for (const auto& [content, expected] : cases) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the GET.
    std::ofstream(file) << content;
    const Json body = client.get("/api/admin/settings", kAdmin).json();
    for (const auto& item : expected.items()) EXPECT_EQ(body[item.key()], item.value()) << content;
  }
  // The next update replaces the broken file.
  ASSERT_EQ(client.put_json("/api/admin/settings", {{"automatch_lookback_days", 7}}, kAdmin).status, 200);
  EXPECT_EQ(read_json(file)["automatch_lookback_days"], 7);
}

}  // namespace
}  // namespace orlune
