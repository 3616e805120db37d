/*
 * Tests the per-event file index that maps face ids to image ids, and how face matches are turned
 * into image records through it. The fixture puts a FileFaceImageIndex and a LocalDataService in
 * one temporary folder. Its helpers create events and images whose persisted face ids are the
 * ground truth that a scan or a backfill reads. The cases cover the index file's exact text, the
 * inputs it refuses, how tolerant reads are, the order of resolved images, repair by scanning,
 * stale entries and a full rebuild.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "face_test_support.h"
#include "recognition/face_errors.h"
#include "recognition/face_image_index.h"
#include "recognition/face_match_resolution.h"
#include "storage/local_data_service.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class FaceImageIndexTest : public ::testing::Test {
 protected:
  // Path of the one JSON object the index keeps per face list id; tests read it directly to
  // compare its exact text.
  fs::path index_file(const std::string& id) const { return dir.path() / "face-image-index" / (id + ".json"); }

  // One string serves as name, id and code, while the face list id is passed separately so an
  // event can be given an empty one, as the backfill case does.
  Json add_event(const std::string& event_id, const std::string& face_list_id) {
    NewEvent event;
    event.name = event_id;
    event.event_id = event_id;
    event.face_list_id = face_list_id;
    event.event_code = event_id;
    return store.create_event(event);
  }
  // face_count is taken from faces before the vector is moved into persisted_face_ids; swapping
  // the two steps would record a count of zero.
  void add_image(const std::string& event_id, const std::string& image_id, std::vector<std::string> faces) {
    NewImage image;
    image.event_id = event_id;
    image.image_id = image_id;
    image.blob_url = "/local-data/photos/" + event_id + "/" + image_id + ".jpg";
    image.filename = image_id + ".jpg";
    image.face_count = static_cast<long long>(faces.size());
    image.persisted_face_ids = std::move(faces);
    store.create_image(image);
  }
  // Keeps the records' "id" values in their returned order, so tests can check order as well as
  // membership.
  static std::vector<std::string> ids(const std::vector<Json>& images) {
    std::vector<std::string> out;
    for (const auto& image : images) out.push_back(image["id"].get<std::string>());
    return out;
  }

  // dir is declared first, so its folder exists before index and store are built from it, and it
  // is removed only after both are destroyed.
  TempDir dir;
  FileFaceImageIndex index{dir.path()};
  LocalDataService store{dir.path() / "records"};
};

TEST_F(FaceImageIndexTest, LinkingReplacesAndWritesTheWholeObject) {
  index.link_many_sync("ev", "img1", {"A", "B"});
  // "B" moves from img1 to img2 and the empty face id is ignored, so the file keeps two entries.
  index.link_many_sync("ev", "img2", {"B", ""});
  EXPECT_EQ(read_text(index_file("ev")), R"({"A": "img1", "B": "img2"})");
  // Pairs come back in the order the ids were asked for, B before A, and the unknown "X" is left
  // out.
  EXPECT_EQ(index.get_many_sync("ev", {"B", "X", "A"}), (Pairs{{"B", "img2"}, {"A", "img1"}}));
  // A restarted process reads it back.
  FileFaceImageIndex reread(dir.path());
  EXPECT_EQ(reread.get_many_sync("ev", {"A"}), (Pairs{{"A", "img1"}}));
  // Unlinking an id that was never linked is not an error; the file is rewritten with what is
  // left.
  index.unlink_many_sync("ev", {"A", "missing"});
  EXPECT_EQ(read_text(index_file("ev")), R"({"B": "img2"})");
}

TEST_F(FaceImageIndexTest, NothingIsWrittenForEmptyInputOrUnsafeIds) {
  // An empty image id, an empty face list and an empty unlink each return without creating the
  // file.
  index.link_many_sync("ev", "", {"A"});
  index.link_many_sync("ev", "img1", {});
  index.unlink_many_sync("ev", {});
  EXPECT_FALSE(fs::exists(index_file("ev")));
  // Face list ids holding path parts throw before anything is written, which the check on
  // escape.json confirms.
  EXPECT_THROW(index.link_many_sync("../escape", "img", {"A"}), InvalidFaceListIdError);
  EXPECT_THROW(index.replace_all_sync("a/b", {{"A", "img"}}), InvalidFaceListIdError);
  EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
}

TEST_F(FaceImageIndexTest, ReadingDropsEmptyEntriesAndRejectsBrokenJson) {
  // Entries with an empty key, an empty value or null are dropped on read, while a number is
  // returned as its text, so "E" reads back as "5".
  std::ofstream(index_file("ev")) << R"({"A": "img1", "": "img2", "C": "", "D": null, "E": 5})";
  EXPECT_EQ(index.get_many_sync("ev", {"A", "C", "D", "E"}), (Pairs{{"A", "img1"}, {"E", "5"}}));
  std::ofstream(index_file("bad")) << "{not json";
  // Broken JSON throws CorruptFaceDataError instead of being read as an empty index.
  EXPECT_THROW(index.get_many_sync("bad", {"A"}), CorruptFaceDataError);
  std::ofstream(index_file("bad")) << R"({"A": "img9"})";
  EXPECT_EQ(index.get_many_sync("bad", {"A"}), (Pairs{{"A", "img9"}}));  // nothing was cached
}

TEST_F(FaceImageIndexTest, ResolutionReturnsEachImageOnceInMatchOrder) {
  Json event = add_event("ev", "ev");
  add_image("ev", "img1", {"A", "B"});
  add_image("ev", "img2", {"C"});
  index.link_many_sync("ev", "img1", {"A", "B"});
  index.link_many_sync("ev", "img2", {"C"});
  // Matches C, A, B give img2 first, through C, and img1 only once, although both A and B point to
  // it.
  EXPECT_EQ(ids(get_images_for_face_matches(store, index, event, {"C", "A", "B"})),
            (std::vector<std::string>{"img2", "img1"}));
  EXPECT_TRUE(get_images_for_face_matches(store, index, event, {}).empty());
}

TEST_F(FaceImageIndexTest, FacesMissingFromTheIndexAreScannedAndRepaired) {
  Json event = add_event("ev", "ev");
  add_image("ev", "img1", {"A"});
  add_image("ev", "img2", {"B", "C"});
  index.link_many_sync("ev", "img1", {"A"});
  // Only A is indexed. C is found by scanning the event's images, and the indexed hit img1 comes
  // before the scanned img2, although C is asked for first.
  EXPECT_EQ(ids(get_images_for_face_matches(store, index, event, {"C", "A"})),
            (std::vector<std::string>{"img1", "img2"}));
  // The scan links C to img2, but B stays unlinked although img2 also holds it: only the faces
  // that were asked for are repaired.
  EXPECT_EQ(index.get_many_sync("ev", {"C", "B"}), (Pairs{{"C", "img2"}}));

  // After clearing, every face comes back through the scan.
  index.clear_sync("ev");
  EXPECT_FALSE(fs::exists(index_file("ev")));
  // With no index file left, both images are found by scanning.
  EXPECT_EQ(ids(get_images_for_face_matches(store, index, event, {"A", "B"})),
            (std::vector<std::string>{"img1", "img2"}));
}

TEST_F(FaceImageIndexTest, StaleEntryOfADeletedImageYieldsNothingAndIsNotScanned) {
  Json event = add_event("ev", "ev");
  add_image("ev", "img1", {"A"});
  add_image("ev", "img2", {"A"});  // would be found by a scan
  index.link_many_sync("ev", "gone", {"A"});
  // The index names image "gone", which has no record, so nothing is returned, and no scan runs
  // for A even though img1 and img2 hold it.
  EXPECT_TRUE(get_images_for_face_matches(store, index, event, {"A"}).empty());
}

TEST_F(FaceImageIndexTest, BackfillRebuildsEveryIndexedEvent) {
  add_event("ev1", "ev1");
  add_event("ev2", "");
  add_image("ev1", "img1", {"A", "B"});
  add_image("ev1", "img2", {"B", "C"});
  add_image("ev2", "img3", {"D"});
  // A stale entry: the rebuilt file no longer holds Z, so the event's file is replaced, not
  // merged.
  index.link_many_sync("ev1", "stale", {"Z"});
  Json result = backfill_face_image_index(store, index);
  // Only ev1's two images are processed, because ev2 has an empty face list id. The 4 links are A
  // and B from img1 plus B and C from img2.
  EXPECT_EQ(result, Json::parse(R"({"events_processed": 2, "images_processed": 2, "faces_linked": 4})"));
  // B is linked twice and the later link, img2, wins.
  EXPECT_EQ(read_text(index_file("ev1")), R"({"A": "img1", "B": "img2", "C": "img2"})");
  EXPECT_EQ(fs::directory_entry(dir.path() / "face-image-index").exists(), true);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "face-image-index")) ++files;
  // A single file shows that nothing was written for ev2.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace orlune
