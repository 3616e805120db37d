// Asset URLs, selfie references, ids and file names come from outside: none of them may
// reach a file outside its folder of the data directory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "storage/local_data_service.h"
#include "storage_test_support.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;

// Fixture with the data root one level below the scratch folder, so outside.txt sits beside the
// root and one extra ".." reaches it. Every test ends by checking that this file, the events file
// and a real photo still hold their original text.
class PathSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "data";
    store = std::make_unique<LocalDataService>(root);
    write_text(dir.path() / "outside.txt", "outside");  // beside the data directory
    // secret.txt lies directly in photos/, which is where a one-segment URL such as
    // "/local-data/secret.txt" points.
    write_text(root / "photos" / "secret.txt", "secret");
    fs::create_directories(root / "photos" / "ev");
    write_text(root / "photos" / "ev" / "real.jpg", "real");
  }
  // The events.json check expects "[]". SetUp never writes that file, so the check depends on what
  // the store itself left in root.
  void expect_sentinels_intact() {
    EXPECT_EQ(read_text(dir.path() / "outside.txt"), "outside");
    EXPECT_EQ(read_text(root / "events.json"), "[]");
    EXPECT_EQ(read_text(root / "photos" / "ev" / "real.jpg"), "real");
  }

  ScratchDir dir;
  fs::path root;
  std::unique_ptr<LocalDataService> store;
};

// N counts the literal's terminating NUL, so taking N - 1 characters keeps any embedded NULs that
// a const char* constructor would stop at. For example, "a\0b" (N = 4) gives a three-character
// string.
template <std::size_t N>
std::string with_nul(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Built once, on the first call. It covers ".." climbs through each known folder, backslash
// separators, doubled slashes, an embedded NUL, empty or trailing-slash remainders, and a bare "."
// or "..".
const std::vector<std::string>& hostile_urls() {
  static const std::vector<std::string> urls = {
      "/local-data/../events.json",
      "/local-data/../../outside.txt",
      "/local-data/ev/../../events.json",
      "/local-data/ev/./../../../outside.txt",
      "/local-data/photo-thumbnails/../../events.json",
      "/local-data/photo-index-images/../../../outside.txt",
      "/local-data/watermarks/../../events.json",
      "/local-data/thumbnails/../../events.json",
      "/local-data/photographer-thumbnails/../../../outside.txt",
      "/local-data//etc/passwd",
      "/local-data/ev/..\\..\\..\\outside.txt",
      "/local-data/ev\\..\\..\\events.json",
      with_nul("/local-data/ev/real.jpg\0/../../../events.json"),
      "/local-data/",
      "/local-data/ev/",
      "/local-data/ev//real.jpg",
      "/local-data/..",
      "/local-data/.",
  };
  return urls;
}

TEST_F(PathSafetyTest, HostileUrlsReadDeleteAndMeasureNothing) {
  for (const std::string& url : hostile_urls()) {
    SCOPED_TRACE(url);
    // For each URL both read paths must throw, the size must be 0 rather than an exception, and
    // delete must return quietly. The sentinel check after every URL catches a delete that reached
    // a real file.
    EXPECT_THROW(store->read_image_bytes(url), StoreError);
    EXPECT_THROW(store->iter_image_chunks(url), StoreError);
    EXPECT_EQ(store->get_image_size_bytes(url), 0);
    EXPECT_NO_THROW(store->delete_local_asset(url));
    expect_sentinels_intact();
  }
  // An unsafe remainder answers not-found carrying the URL.
  try {
    store->read_image_bytes("/local-data/../../outside.txt");
    ADD_FAILURE();
  } catch (const NotFoundError& e) {
    // The subject is the URL exactly as passed, not a resolved path.
    EXPECT_EQ(e.subject(), "/local-data/../../outside.txt");
  }
  // A one-segment rest names a file directly under photos/; that is inside, so allowed.
  EXPECT_EQ(store->read_image_bytes("/local-data/secret.txt"), "secret");
}

TEST_F(PathSafetyTest, SelfieReferencesStayInTheSelfieFolder) {
  // Covers climbs with and without the folder prefix, the empty reference, "." and "..", a
  // trailing slash and backslashes. Each must read as not found and delete as a no-op, and the
  // folder itself must survive.
  for (const std::string ref : {"../../outside.txt", "user-selfies/../../outside.txt", "..", ".",
                                "user-selfies/", "", "a\\..\\..\\outside.txt"}) {
    SCOPED_TRACE(ref);
    EXPECT_THROW(store->read_user_selfie(ref), NotFoundError);
    EXPECT_NO_THROW(store->delete_user_selfie(ref));
  }
  EXPECT_TRUE(fs::is_directory(root / "user-selfies"));
  expect_sentinels_intact();
}

TEST_F(PathSafetyTest, UnsafeIdsAreRefusedBeforeAnythingIsWritten) {
  // Each upload gets one bad id: "..", a slash or backslash, an embedded NUL, or an event id equal
  // to the folder name "thumbnails". Every call must throw std::invalid_argument.
  const std::vector<std::pair<const char*, std::function<void()>>> uploads = {
      {"event id ..", [&] { store->upload_image("..", "a.jpg", "x", ""); }},
      {"event id with slash", [&] { store->upload_image("../../x", "a.jpg", "x", ""); }},
      {"event id naming a folder", [&] { store->upload_image("thumbnails", "a.jpg", "x", ""); }},
      {"image id", [&] { store->upload_image("ev", "a.jpg", "x", "", std::string("../../x")); }},
      {"photo thumbnail", [&] { store->upload_photo_thumbnail("ev", "../x", "x"); }},
      {"index image", [&] { store->upload_photo_index_image("ev", "a/b", "x"); }},
      {"event card", [&] { store->upload_thumbnail("../x", "thumb.jpg", "x", ""); }},
      {"watermark event", [&] { store->upload_watermark("..", "portrait", "x", ""); }},
      {"watermark orientation", [&] { store->upload_watermark("ev", "../../x", "x", ""); }},
      {"photographer", [&] { store->upload_photographer_thumbnail("a\\b", "p.jpg", "x", ""); }},
      {"selfie user", [&] { store->upload_user_selfie("../u", "x"); }},
      {"NUL", [&] { store->upload_photo_thumbnail("ev", std::string("a\0b", 3), "x"); }},
  };
  for (const auto& [label, upload] : uploads) {
    SCOPED_TRACE(label);
    EXPECT_THROW(upload(), std::invalid_argument);
  }
  // Checks where the climbing ids would land, plus a photos/thumbnails folder. This shows the
  // refusal came before any write.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "x.jpg"));
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(root / "x.jpg"));
  EXPECT_FALSE(fs::exists(root / "photos" / "thumbnails"));
  expect_sentinels_intact();
}

TEST_F(PathSafetyTest, FileNameCannotSteerTheStoredName) {
  // The expected URLs show the stored name is the image id (or, for the event card, the event id)
  // plus an extension from the file name's last part. That gives ".txt" from "outside.txt", and
  // ".jpg" when the last part "x" has none.
  const auto [url, id] =
      store->upload_image("ev", "a.jpg/../../../../outside.txt", "x", "", std::string("img"));
  EXPECT_EQ(url, "/local-data/ev/img.txt");
  EXPECT_EQ(read_text(root / "photos" / "ev" / "img.txt"), "x");
  EXPECT_EQ(store->upload_thumbnail("ev", "t./../../../x", "x", ""),
            "/local-data/thumbnails/ev.jpg");
  expect_sentinels_intact();
}

}  // namespace
}  // namespace orlune
