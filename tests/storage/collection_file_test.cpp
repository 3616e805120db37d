// The collection files: creation, damaged files, and the parsed-array cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "errors.h"
#include "storage/local_data_service.h"
#include "storage_test_support.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::inode_of;
using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;

// These are the four collection files a fresh store must create, each holding an empty JSON array.
const char* const kCollections[] = {"events.json", "images.json", "photographers.json",
                                    "users.json"};
// These are the asset folders that must exist right after construction; watermarks is not among
// them, and the first test checks that it is not created up front.
const char* const kFolders[] = {"photos",
                                "thumbnails",
                                "photo-thumbnails",
                                "photo-index-images",
                                "photographer-thumbnails",
                                "user-selfies"};

NewImage image_in(const std::string& event_id, const std::string& id) {
  NewImage image;
  image.event_id = event_id;
  image.image_id = id;
  image.blob_url = "/local-data/" + event_id + "/" + id + ".jpg";
  image.filename = id + ".jpg";
  return image;
}

TEST(CollectionFiles, ConstructionCreatesFoldersAndEmptyCollectionsOnce) {
  ScratchDir dir;
  // Two parent levels are missing, so construction has to create the whole path.
  const fs::path root = dir.path() / "nested" / "data";
  {
    LocalDataService store(root);
    for (const char* folder : kFolders) EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    for (const char* file : kCollections) EXPECT_EQ(read_text(root / file), "[]") << file;
    EXPECT_FALSE(fs::exists(root / "watermarks"));
    // Adds one record, so the second construction has non-empty content it must leave untouched.
    store.create_image(image_in("ev", "i1"));
  }
  const std::string images = read_text(root / "images.json");
  // Recording the inode shows that the second construction neither rewrote nor replaced the file,
  // not merely that the text is equal.
  const ino_t inode = inode_of(root / "images.json");
  LocalDataService again(root);
  EXPECT_EQ(read_text(root / "images.json"), images);
  EXPECT_EQ(inode_of(root / "images.json"), inode);
  EXPECT_TRUE(again.get_event_image("ev", "i1").has_value());
  // No temporary file from the earlier write may be left beside the collection.
  EXPECT_FALSE(fs::exists(root / "images.json.tmp"));
}

TEST(CollectionFiles, RelativeRootIsTakenFromTheWorkingDirectory) {
  ScratchDir dir;
  const fs::path previous = fs::current_path();
  // The working directory is changed only around construction, so the expected paths show the root
  // was made absolute at that moment, not resolved later.
  fs::current_path(dir.path());
  LocalDataService store(".local-data");
  fs::current_path(previous);
  EXPECT_EQ(store.root(), dir.path() / ".local-data");
  EXPECT_EQ(store.photos_dir(), dir.path() / ".local-data" / "photos");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / ".local-data" / "users.json"));
}

TEST(CollectionFiles, WrittenAsIndentedAsciiJson) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  NewEvent event;
  event.event_id = "ev";
  event.name = "Løp";
  store.create_event(event);
  const std::string text = read_text(dir.path() / "events.json");
  EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"ev\",\n    \"name\": \"L\\u00f8p\",", 0), 0u) << text;
  // Reading back decodes the escape, so the name round-trips to its UTF-8 form.
  EXPECT_EQ(store.get_event("ev")->at("name"), "Løp");
}

TEST(CollectionFiles, DamagedFileFailsEveryOperationAndIsLeftAlone) {
  // Each entry is damaged in a different way: bad syntax, an empty file, an object instead of an
  // array, elements that are not objects, trailing text, a trailing comma, and leading bytes that
  // are not valid UTF-8.
  const std::vector<std::string> damaged = {
      "{not json",          "",           "{}", "[1, 2]", "[{\"id\": \"a\"}] trailing",
      "[{\"id\": \"a\"},]", "\xff\xfe[]",
  };
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content);
    ScratchDir dir;
    const fs::path images = dir.path() / "images.json";
    write_text(images, content);
    LocalDataService store(dir.path());
    EXPECT_EQ(read_text(images), content);  // construction does not repair it

    // Reads, creation, update and both deletions must each throw CorruptCollectionError naming the
    // file path, instead of treating the file as empty.
    std::vector<std::function<void()>> operations = {
        [&] { store.get_event_image("ev", "a"); },
        [&] { store.list_event_images("ev"); },
        [&] { store.create_image(image_in("ev", "new")); },
        [&] {
          store.update_image("ev", "a", Json{{"x", 1}});
        },
        [&] { store.delete_image("ev", "a"); },
        [&] { store.delete_event("ev"); },
    };
    for (const auto& operation : operations) {
      try {
        operation();
        ADD_FAILURE() << "expected CorruptCollectionError";
      } catch (const CorruptCollectionError& e) {
        EXPECT_NE(std::string(e.what()).find(images.string()), std::string::npos) << e.what();
      }
    }
    // Failed writes must not have overwritten the damaged content.
    EXPECT_EQ(read_text(images), content);
    // Other collections keep working.
    NewEvent event;
    event.event_id = "ev2";
    EXPECT_NO_THROW(store.create_event(event));
    // Once repaired by hand, the collection works again.
    write_text(images, "[]");
    // The repaired content is picked up without building a new store.
    EXPECT_EQ(store.count_event_images("ev"), 0);
  }
}

TEST(CollectionFiles, MissingCollectionFileIsAnErrorNotAnEmptyCollection) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  fs::remove(dir.path() / "users.json");
  // Removing users.json after construction makes both the read and the create throw, and the
  // create must not bring the file back.
  EXPECT_THROW(store.list_users(), CorruptCollectionError);
  EXPECT_THROW(store.create_user(Json{{"username_normalized", "a"}, {"email_normalized", "b"}}),
               CorruptCollectionError);
  EXPECT_FALSE(fs::exists(dir.path() / "users.json"));
}

TEST(CollectionCacheTest, UnchangedFileIsParsedOnce) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  store.create_image(image_in("ev", "i1"));
  // This read after the creation sets the baseline, so the count below covers only warm-cache
  // calls.
  store.get_event_image("ev", "i1");
  const std::size_t parses = store.collection_parse_count();
  for (int i = 0; i < 20; ++i) {
    store.get_event_image("ev", "i1");
    store.list_event_images("ev");
    store.update_image("ev", "i1", Json{{"round", i}});  // own writes refresh the cache
  }
  // Sixty further reads and updates cause not a single extra parse.
  EXPECT_EQ(store.collection_parse_count(), parses);
  // The cache and the file both hold the value from the last round, 19.
  EXPECT_EQ(store.get_event_image("ev", "i1")->at("round"), 19);
  EXPECT_EQ(Json::parse(read_text(dir.path() / "images.json"))[0]["round"], 19);
}

TEST(CollectionCacheTest, WritesOfOthersAreSeenAtOnce) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  LocalDataService other(dir.path());  // stands for another process: its own cache and locks
  store.create_image(image_in("ev", "i1"));
  ASSERT_TRUE(store.get_event_image("ev", "i1").has_value());

  other.update_image("ev", "i1", Json{{"by", "other"}});
  // The other object's write is seen by the first object on its very next read.
  EXPECT_EQ(store.get_event_image("ev", "i1")->at("by"), "other");
  other.create_image(image_in("ev", "i2"));
  EXPECT_EQ(store.count_event_images("ev"), 2);
  store.update_image("ev", "i2", Json{{"by", "store"}});
  EXPECT_EQ(other.get_event_image("ev", "i2")->at("by"), "store");
  EXPECT_EQ(other.get_event_image("ev", "i1")->at("by"), "other");

  // A replacement of the same size and the same modification time is still noticed: every
  // replacement is a new inode.
  const fs::path path = dir.path() / "images.json";
  std::string text = read_text(path);
  const std::size_t at = text.find("\"other\"");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same length as the text it replaces, so the file size does not change.
  text.replace(at, 7, "\"OTHER\"");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const fs::path replacement = dir.path() / "replacement.json";
  write_text(replacement, text);
  // utimensat copies the old access and modification times onto the replacement, so after the
  // rename only the inode differs.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  fs::rename(replacement, path);
  EXPECT_EQ(store.get_event_image("ev", "i1")->at("by"), "OTHER");

  // A hand edit in place that changes the size is noticed as well.
  write_text(path, "[]");
  EXPECT_FALSE(store.get_event_image("ev", "i1").has_value());
}

TEST(CollectionCacheTest, FileAlwaysMatchesTheRecordsAfterEveryKindOfChange) {
  // With the cache on, a change serialises only the record it touched; the file must
  // still be exactly the full serialisation of the current array.
  ScratchDir dir;
  LocalDataService store(dir.path());
  LocalDataService other(dir.path());
  const fs::path images = dir.path() / "images.json";
  // check asserts that the file text equals dump_stored_json of its own parse. It also asserts
  // that reading through the store, event by event, gives exactly the on-disk records in file
  // order, grouped by event.
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::string text = read_text(images);
    const Json on_disk = Json::parse(text);
    EXPECT_EQ(text, dump_stored_json(on_disk));
    Json seen = Json::array();
    for (const char* event : {"ev", "ev2"}) {
      for (const Json& image : store.get_all_event_images(event)) seen.push_back(image);
    }
    Json expected = Json::array();
    for (const char* event : {"ev", "ev2"}) {
      for (const Json& image : on_disk) {
        if (image["event_id"] == event) expected.push_back(image);
      }
    }
    EXPECT_EQ(seen, expected);
  };
  for (const char* id : {"a", "b", "c", "d"}) store.create_image(image_in("ev", id));
  store.create_image(image_in("ev2", "x"));
  check("appends");
  // A nested value holding an empty object, non-ASCII text and a newline exercises escaping in the
  // serialisation of a single record.
  store.update_image("ev", "b", Json{{"nested", {{"k", Json::array({1, Json::object(), "Ø\n"})}}}});
  check("update in the middle");
  store.delete_image("ev", "a");
  check("erase first");
  store.delete_image("ev2", "x");
  check("erase last");
  store.update_image("ev", "d", Json{{"face_indexed", true}});
  check("update last");
  // other changes the file behind store's cache, so store's next update must build on that change
  // rather than on its cached array.
  other.update_image("ev", "c", Json{{"by", "other"}});
  store.update_image("ev", "b", Json{{"after_other", true}});
  check("update after another writer");
  store.create_image(image_in("ev2", "y"));
  store.delete_event("ev");
  check("filter");
  store.delete_image("ev2", "y");
  // Only y was left after the event deletion, so removing it leaves a bare empty array without
  // indentation.
  EXPECT_EQ(read_text(images), "[]");
}

TEST(CollectionCacheTest, DisabledCacheParsesEveryRead) {
  ScratchDir dir;
  LocalDataService store(dir.path(), CollectionCache::disabled);
  store.create_image(image_in("ev", "i1"));
  const std::size_t parses = store.collection_parse_count();
  for (int i = 0; i < 5; ++i) store.get_event_image("ev", "i1");
  // With CollectionCache::disabled, each of the five reads parses the file again.
  EXPECT_EQ(store.collection_parse_count(), parses + 5);
}

TEST(CollectionCacheTest, FailedChangeDoesNotLeaveAHalfChangedCache) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  store.create_user(Json{{"username_normalized", "a"}, {"email_normalized", "a@x"}});
  const Json b = store.create_user(Json{{"username_normalized", "b"}, {"email_normalized", "b@x"}});
  // Giving b the email that a already uses must raise ConflictError.
  EXPECT_THROW(store.update_user(b["id"], Json{{"email_normalized", "a@x"}}), ConflictError);
  // After the conflict, b still has its old email and no extra user appears, so the rejected
  // change never reached the cache.
  EXPECT_EQ(store.get_user(b["id"])->at("email_normalized"), "b@x");
  EXPECT_EQ(store.list_users().size(), 2u);
}

}  // namespace
}  // namespace orlune
