// Record operations of the local store: users, photographers, events and images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "storage/local_data_service.h"
#include "storage_test_support.h"

namespace orlune {
namespace {

using testing_support::inode_of;
using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;

// Keys in the record's iteration order. The tests compare this with exact lists, so they check
// field order as well as membership.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  return keys;
}

// at("id") throws on a record without an id, so the test fails instead of producing a blank entry.
std::vector<std::string> ids_of(const std::vector<Json>& records) {
  std::vector<std::string> ids;
  for (const Json& record : records) ids.push_back(record.at("id").get<std::string>());
  return ids;
}

// The store is rooted at the scratch folder itself, so its collections are plain files there
// (events.json, images.json). Some tests read or overwrite these files directly.
class RecordsTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  LocalDataService store{dir.path()};

  // Copies the raw values into the normalised fields unchanged, so callers pass text that is
  // already lower-case and trimmed.
  Json user_fields(const std::string& username, const std::string& email) {
    return Json{{"username", username},
                {"username_normalized", username},
                {"email", email},
                {"email_normalized", email}};
  }
  // With extra fields it returns update_image's merged record; without them it re-reads the stored
  // record. The blob URL and file name follow the id: image "a1" of event "a" gives
  // "/local-data/a/a1.jpg".
  Json add_image(const std::string& event_id, const std::string& id, Json extra = Json::object()) {
    NewImage image;
    image.event_id = event_id;
    image.image_id = id;
    image.blob_url = "/local-data/" + event_id + "/" + id + ".jpg";
    image.filename = id + ".jpg";
    store.create_image(image);
    if (!extra.empty()) return store.update_image(event_id, id, extra);
    return *store.get_event_image(event_id, id);
  }
};

// ---- users -------------------------------------------------------------------------

TEST_F(RecordsTest, CreateUserKeepsGivenFieldsThenAddsStoreFields) {
  Json fields = user_fields("alice", "a@x.org");
  fields["id"] = "u-1";
  fields["first_name"] = "Alice";
  // The given fields keep their order, including the id "u-1". The store then appends active,
  // auth_version and the two timestamps, which are equal on creation.
  const Json user = store.create_user(fields);
  EXPECT_EQ(keys_of(user),
            (std::vector<std::string>{"id", "username", "username_normalized", "email",
                                      "email_normalized", "first_name", "active", "auth_version",
                                      "created_at", "updated_at"}));
  EXPECT_EQ(user["id"], "u-1");
  EXPECT_EQ(user["active"], true);
  EXPECT_EQ(user["auth_version"], 1);
  EXPECT_EQ(user["created_at"], user["updated_at"]);
  EXPECT_EQ(*store.get_user("u-1"), user);

  // The given active and auth_version override the defaults of true and 1. Without an id, the
  // store generates one of 36 characters.
  Json inactive = user_fields("bob", "b@x.org");
  inactive["active"] = false;
  inactive["auth_version"] = 4;
  const Json bob = store.create_user(inactive);
  EXPECT_EQ(bob["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(bob["active"], false);
  EXPECT_EQ(bob["auth_version"], 4);
}

TEST_F(RecordsTest, CreateUserConflicts) {
  store.create_user(user_fields("alice", "a@x.org"));
  struct Case {
    const char* username;
    const char* email;
    const char* conflict;  // nullptr: created
  };
  // Rows run in order against the one stored user, alice; a null conflict means the create must
  // succeed.
  const Case cases[] = {
      {"alice", "other@x.org", "username_exists"},
      {"bob", "a@x.org", "email_exists"},
      {"alice", "a@x.org", "username_exists"},  // user name is checked first
      {"carol", "c@x.org", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.username) + " " + c.email);
    if (c.conflict == nullptr) {
      EXPECT_NO_THROW(store.create_user(user_fields(c.username, c.email)));
      continue;
    }
    try {
      store.create_user(user_fields(c.username, c.email));
      ADD_FAILURE() << "expected a conflict";
    } catch (const ConflictError& e) {
      EXPECT_EQ(e.code(), c.conflict);
    }
  }
  // Only alice and carol exist, so every failed create stored nothing.
  EXPECT_EQ(store.list_users().size(), 2u);
}

TEST_F(RecordsTest, UserLookupsFoldTheArgument) {
  const Json alice = store.create_user(user_fields("alice", "a@x.org"));
  // Arguments are trimmed and lower-cased before comparison but must match whole: "alic" finds
  // nothing.
  EXPECT_EQ(store.get_user_by_username("  ALICE ")->at("id"), alice["id"]);
  EXPECT_EQ(store.get_user_by_email(" A@X.Org")->at("id"), alice["id"]);
  EXPECT_FALSE(store.get_user_by_username("alic").has_value());
  EXPECT_FALSE(store.get_user("missing").has_value());
}

TEST_F(RecordsTest, UpdateUserChecksUniquenessAgainstOthersOnly) {
  const Json alice = store.create_user(user_fields("alice", "a@x.org"));
  store.create_user(user_fields("bob", "b@x.org"));
  const std::string id = alice["id"];

  // Passing the user's own current values is not a conflict, because only other users are
  // compared.
  const Json same = store.update_user(
      id,
      Json{{"username_normalized", "alice"}, {"email_normalized", "a@x.org"}, {"city", "Oslo"}});
  EXPECT_EQ(same["city"], "Oslo");

  try {
    // A rejected update writes none of its fields; the stored city stays "Oslo", as checked below.
    store.update_user(id, Json{{"email_normalized", "b@x.org"}, {"city", "Bergen"}});
    ADD_FAILURE() << "expected email_exists";
  } catch (const ConflictError& e) {
    EXPECT_EQ(e.code(), "email_exists");
  }
  try {
    // Both values clash here, and the username conflict is the one reported.
    store.update_user(id, Json{{"username_normalized", "bob"}, {"email_normalized", "b@x.org"}});
    ADD_FAILURE() << "expected username_exists";
  } catch (const ConflictError& e) {
    EXPECT_EQ(e.code(), "username_exists");
  }
  const Json stored = *store.get_user(id);
  EXPECT_EQ(stored["email_normalized"], "a@x.org");
  EXPECT_EQ(stored["city"], "Oslo");
  EXPECT_THROW(store.update_user("missing", Json::object()), NotFoundError);
}

TEST_F(RecordsTest, ListUsersByNormalisedNameAndDelete) {
  store.create_user(user_fields("carol", "c@x.org"));
  const Json alice = store.create_user(user_fields("alice", "a@x.org"));
  Json nameless = Json{{"email_normalized", "n@x.org"}, {"username_normalized", nullptr}};
  store.create_user(nameless);
  // Sorted by username_normalized, with the null name first.
  const std::vector<Json> users = store.list_users();
  ASSERT_EQ(users.size(), 3u);
  EXPECT_TRUE(users[0]["username_normalized"].is_null());
  EXPECT_EQ(users[1]["username_normalized"], "alice");
  EXPECT_EQ(users[2]["username_normalized"], "carol");

  store.delete_user(alice["id"]);
  EXPECT_FALSE(store.get_user(alice["id"]).has_value());
  // A second delete of the same id throws NotFoundError.
  EXPECT_THROW(store.delete_user(alice["id"]), NotFoundError);
}

// ---- photographers -------------------------------------------------------------------

TEST_F(RecordsTest, PhotographerRecords) {
  // Fields run name, phone, email, date of birth, city, thumbnail URL, matching the key order
  // below. The email is trimmed and lower-cased, and a missing date becomes null.
  const Json bob = store.create_photographer(
      {"bob", "123", "  Bob@Example.ORG ", std::nullopt, "Oslo", std::nullopt});
  EXPECT_EQ(keys_of(bob),
            (std::vector<std::string>{"id", "name", "phone", "email", "date_of_birth", "city",
                                      "thumbnail_url", "created_at", "updated_at"}));
  EXPECT_EQ(bob["email"], "bob@example.org");
  EXPECT_TRUE(bob["date_of_birth"].is_null());
  store.create_photographer({"Alice", "", "alice@example.org", "1990-01-02", "",
                             "/local-data/photographer-thumbnails/a.jpg"});
  store.create_photographer({"carl", "", "carl@example.org", std::nullopt, "", std::nullopt});

  EXPECT_EQ(store.get_photographer_by_email(" BOB@example.org ")->at("id"), bob["id"]);
  std::vector<std::string> names;
  // Listing comes back sorted by name: "Alice", "bob", "carl".
  for (const Json& p : store.list_photographers()) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alice", "bob", "carl"}));

  const std::string id = bob["id"];
  // No thumbnail was ever stored, so a missing one stays null.
  Json updated = store.update_photographer(
      id, {"Bobby", "9", "NEW@x.org ", "2000-01-01", "Bergen", std::nullopt});
  EXPECT_EQ(updated["email"], "new@x.org");
  EXPECT_TRUE(updated["thumbnail_url"].is_null());
  // Here a missing date_of_birth clears the stored date to null. The next call shows that a
  // missing thumbnail URL instead keeps the stored one.
  updated = store.update_photographer(id, {"Bobby", "9", "new@x.org", std::nullopt, "Bergen",
                                           "/local-data/photographer-thumbnails/b.jpg"});
  EXPECT_EQ(updated["thumbnail_url"], "/local-data/photographer-thumbnails/b.jpg");
  EXPECT_TRUE(updated["date_of_birth"].is_null());
  updated = store.update_photographer(
      id, {"Bobby", "9", "new@x.org", std::nullopt, "Bergen", std::nullopt});
  EXPECT_EQ(updated["thumbnail_url"], "/local-data/photographer-thumbnails/b.jpg");

  store.delete_photographer(id);
  EXPECT_THROW(store.delete_photographer(id), NotFoundError);
  // After the delete, both a second delete and an update of that id throw NotFoundError.
  EXPECT_THROW(store.update_photographer(id, {}), NotFoundError);
}

// ---- events --------------------------------------------------------------------------

NewEvent event_named(const std::string& id, const std::string& code) {
  // Event "x" gets the name "Race x" and the face list "faces-x"; other fields keep NewEvent's
  // defaults.
  NewEvent event;
  event.event_id = id;
  event.name = "Race " + id;
  event.face_list_id = "faces-" + id;
  event.event_code = code;
  return event;
}

TEST_F(RecordsTest, CreateEventWritesEveryFieldInOrder) {
  NewEvent e = event_named("ev-1", "12345678");
  e.photographer_ids = {"p1"};
  e.event_date = "2024-05-01";
  const Json event = store.create_event(e);
  // All 22 keys appear in fixed order even when unset. Counters start at 0, photo_quality at
  // "original", active at true, and an unset key is null. The events file then holds exactly this
  // record as a one-element array.
  EXPECT_EQ(keys_of(event), (std::vector<std::string>{"id",
                                                      "name",
                                                      "description",
                                                      "face_list_id",
                                                      "event_code",
                                                      "photographer_ids",
                                                      "image_count",
                                                      "storage_bytes",
                                                      "face_indexed_count",
                                                      "bib_tagged_count",
                                                      "thumbnail_url",
                                                      "bib_search_enabled",
                                                      "event_date",
                                                      "is_private",
                                                      "private_access_key",
                                                      "photo_quality",
                                                      "watermark_enabled",
                                                      "watermark_portrait_url",
                                                      "watermark_landscape_url",
                                                      "active",
                                                      "created_at",
                                                      "updated_at"}));
  EXPECT_EQ(event["photographer_ids"], Json::array({"p1"}));
  EXPECT_EQ(event["image_count"], 0);
  EXPECT_EQ(event["photo_quality"], "original");
  EXPECT_EQ(event["active"], true);
  EXPECT_TRUE(event["private_access_key"].is_null());
  EXPECT_EQ(*store.get_event("ev-1"), event);
  const Json stored_file = Json::parse(read_text(dir.path() / "events.json"));
  EXPECT_EQ(stored_file, Json::array({event}));
}

EventUpdate named_update(const std::string& name, const std::string& description) {
  EventUpdate update;
  update.name = name;
  update.description = description;
  return update;
}

TEST_F(RecordsTest, UpdateEventReplacesOnlyGivenFields) {
  NewEvent e = event_named("ev-1", "11111111");
  e.event_date = "2024-05-01";
  e.private_access_key = "old-key";
  e.is_private = true;
  const Json created = store.create_event(e);

  struct Case {
    const char* label;
    EventUpdate update;
    Json key;
    Json date;
  };
  // When both a new key and the clear flag are set, the key ends up null.
  EventUpdate clear_wins = named_update("N", "D");
  clear_wins.private_access_key = "new-key";
  clear_wins.clear_private_access_key = true;
  EventUpdate new_key = named_update("N", "D");
  new_key.private_access_key = "fresh";
  EventUpdate new_date = named_update("N", "D");
  new_date.event_date = "2025-01-01";
  // Rows run in sequence on the same event, so each starts from the state the previous row left.
  // After "clear wins" the key is null, and the next row shows that an update without a key keeps
  // it null.
  const Case cases[] = {
      {"nothing optional", named_update("N", "D"), "old-key", "2024-05-01"},
      {"new key", new_key, "fresh", "2024-05-01"},
      {"clear wins over new key", clear_wins, nullptr, "2024-05-01"},
      {"null date keeps date", named_update("N2", "D2"), nullptr, "2024-05-01"},
      {"new date", new_date, nullptr, "2025-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json updated = store.update_event("ev-1", c.update);
    EXPECT_EQ(updated["name"], c.update.name);
    EXPECT_EQ(updated["description"], c.update.description);
    EXPECT_EQ(updated["private_access_key"], c.key);
    EXPECT_EQ(updated["event_date"], c.date);
    // Fields the update does not take (is_private, event_code, created_at) keep their values.
    // updated_at is compared as text, which orders correctly only while timestamps share one
    // fixed-width format.
    EXPECT_EQ(updated["is_private"], true);
    EXPECT_EQ(updated["event_code"], "11111111");
    EXPECT_EQ(updated["created_at"], created["created_at"]);
    EXPECT_GE(updated["updated_at"].get<std::string>(), created["updated_at"].get<std::string>());
  }
  EXPECT_THROW(store.update_event("missing", named_update("N", "D")), NotFoundError);
}

TEST_F(RecordsTest, CountersClampAtZeroAndTolerateMissingFields) {
  store.create_event(event_named("ev-1", "1"));
  // Worked clamps: 3 then -5 gives 0, not -2; storage 100 - 30 = 70; setting -3 stores 0;
  // set_index_counters(5, -2) stores 5 and 0. Finally -9 and +2 give max(0, 5 - 9) = 0 and 2.
  store.increment_image_count("ev-1", 3);
  store.increment_image_count("ev-1", -5);
  EXPECT_EQ(store.get_event("ev-1")->at("image_count"), 0);
  store.increment_storage_bytes("ev-1", 100);
  store.increment_storage_bytes("ev-1", -30);
  EXPECT_EQ(store.get_event("ev-1")->at("storage_bytes"), 70);
  store.set_storage_bytes("ev-1", -3);
  EXPECT_EQ(store.get_event("ev-1")->at("storage_bytes"), 0);
  store.set_index_counters("ev-1", 5, -2);
  EXPECT_EQ(store.get_event("ev-1")->at("face_indexed_count"), 5);
  EXPECT_EQ(store.get_event("ev-1")->at("bib_tagged_count"), 0);
  store.increment_event_counters("ev-1", -9, 2);
  EXPECT_EQ(store.get_event("ev-1")->at("face_indexed_count"), 0);
  EXPECT_EQ(store.get_event("ev-1")->at("bib_tagged_count"), 2);

  // Older records: counters missing or null count as 0.
  write_text(dir.path() / "events.json",
             R"([{"id": "old", "name": "Old", "face_indexed_count": null}])");
  // The hand-written file is picked up on the next call. A null face count and a missing bib count
  // both start from 0, giving 2 and 1, and increment_image_count without a step adds 1.
  store.increment_event_counters("old", 2, 1);
  store.increment_image_count("old");
  const Json old = *store.get_event("old");
  EXPECT_EQ(old["face_indexed_count"], 2);
  EXPECT_EQ(old["bib_tagged_count"], 1);
  EXPECT_EQ(old["image_count"], 1);
  EXPECT_FALSE(old.contains("updated_at"));  // counters leave updated_at alone
}

TEST_F(RecordsTest, CounterCallsThatChangeNothingDoNotRewriteTheFile) {
  store.create_event(event_named("ev-1", "1"));
  const auto path = dir.path() / "events.json";
  // The inode identifies the file object, so an unchanged inode shows no rewrite took place.
  const ino_t before = inode_of(path);
  // Zero deltas and unknown ids change no record, so none of these four calls may rewrite
  // events.json.
  store.increment_event_counters("ev-1", 0, 0);
  store.increment_image_count("unknown", 4);
  store.set_storage_bytes("unknown", 4);
  store.set_index_counters("unknown", 1, 1);
  EXPECT_EQ(inode_of(path), before);  // every rewrite renames a new file into place
  store.increment_image_count("ev-1");
  EXPECT_NE(inode_of(path), before);
}

TEST_F(RecordsTest, EventListingAndLookups) {
  store.create_event(event_named("a", "11111111"));
  store.create_event(event_named("b", ""));
  store.create_event(event_named("c", "33333333"));
  // Events were created a, b, c and are listed newest first.
  EXPECT_EQ(ids_of(store.list_events()), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(store.get_event_by_code(" 33333333 ")->at("id"), "c");
  EXPECT_FALSE(store.get_event_by_code("9").has_value());
  // Event b's empty code is left out of the set.
  EXPECT_EQ(store.existing_event_codes(), (std::set<std::string>{"11111111", "33333333"}));
}

TEST_F(RecordsTest, DeleteEventRemovesItsImagesThenTheEvent) {
  store.create_event(event_named("a", "1"));
  store.create_event(event_named("b", "2"));
  add_image("a", "a1");
  add_image("b", "b1");
  add_image("a", "a2");
  // Returns how many images were removed: a1 and a2. Image b1 of event b stays.
  EXPECT_EQ(store.delete_event("a"), 2);
  EXPECT_FALSE(store.get_event("a").has_value());
  EXPECT_EQ(store.count_event_images("a"), 0);
  EXPECT_EQ(store.count_event_images("b"), 1);
  // Deleting an event that no longer exists returns 0 rather than throwing.
  EXPECT_EQ(store.delete_event("a"), 0);
  // Images of an event without a record are removed too.
  add_image("ghost", "g1");
  EXPECT_EQ(store.delete_event("ghost"), 1);
}

// ---- images --------------------------------------------------------------------------

TEST_F(RecordsTest, CreateImageWritesSizeOnlyWhenGiven) {
  NewImage image;
  image.event_id = "ev";
  image.blob_url = "/local-data/ev/x.jpg";
  image.filename = "x.jpg";
  image.face_count = 1;
  image.persisted_face_ids = {"f1"};
  // A negative size is stored as 0, as checked below.
  image.blob_bytes = -5;
  const Json plain = store.create_image(image);
  // No image_id is set, so the store supplies one. The keys omit image_width and image_height
  // because none were given.
  EXPECT_EQ(keys_of(plain),
            (std::vector<std::string>{
                "id", "event_id", "blob_url", "thumbnail_url", "index_image_url", "filename",
                "face_count", "persisted_face_ids", "bib_numbers", "face_indexed", "bib_indexed",
                "photographer_id", "photographer_name", "blob_bytes", "uploaded_at"}));
  EXPECT_EQ(plain["blob_bytes"], 0);
  EXPECT_EQ(plain["bib_numbers"], Json::array());
  // The raw file is read to confirm that the absent width and height are not written as null
  // either.
  const Json stored = Json::parse(read_text(dir.path() / "images.json"))[0];
  EXPECT_FALSE(stored.contains("image_width"));
  EXPECT_FALSE(stored.contains("image_height"));

  // Giving the id and both dimensions stores them as passed.
  image.image_id = "sized";
  image.image_width = 640;
  image.image_height = 480;
  const Json sized = store.create_image(image);
  EXPECT_EQ(sized["id"], "sized");
  EXPECT_EQ(sized["image_width"], 640);
  EXPECT_EQ(sized["image_height"], 480);
}

TEST_F(RecordsTest, UpdateAndDeleteImage) {
  add_image("ev", "i1");
  // update_image merges the given keys into the record, including keys NewImage lacks, such as
  // "extra".
  const Json updated = store.update_image("ev", "i1", Json{{"face_indexed", true}, {"extra", 7}});
  EXPECT_EQ(updated["face_indexed"], true);
  EXPECT_EQ(updated["extra"], 7);
  EXPECT_EQ(*store.get_event_image("ev", "i1"), updated);
  // Lookups need the matching event id: the same image id under "other" is not found and cannot be
  // updated.
  EXPECT_FALSE(store.get_event_image("other", "i1").has_value());
  EXPECT_THROW(store.update_image("other", "i1", Json{{"x", 1}}), NotFoundError);

  const ino_t before = inode_of(dir.path() / "images.json");
  // Deleting under the wrong event returns nothing and leaves images.json unrewritten (same
  // inode). The right delete returns the removed record.
  EXPECT_FALSE(store.delete_image("other", "i1").has_value());
  EXPECT_EQ(inode_of(dir.path() / "images.json"), before);
  EXPECT_EQ(store.delete_image("ev", "i1")->at("extra"), 7);
  EXPECT_EQ(store.count_event_images("ev"), 0);
}

TEST_F(RecordsTest, ListEventImagesPages) {
  for (const char* id : {"a", "b", "c", "d", "e"}) add_image("ev", id);
  add_image("other", "z");
  struct Case {
    long long page, limit;
    std::vector<std::string> ids;
  };
  // Pages are 1-based over newest-first order. Page 3 of size 2 holds only the fifth image, "a";
  // page 2 of size 4 would hold items 5 to 8, so again "a" alone. In the last row page × limit
  // exceeds the range of long long, and the expected answer is an empty page. total always counts
  // the five images of "ev" and never "z".
  const Case cases[] = {
      {1, 2, {"e", "d"}}, {3, 2, {"a"}},
      {4, 2, {}},         {1, 50, {"e", "d", "c", "b", "a"}},
      {2, 4, {"a"}},      {1000000000000LL, 1000000000LL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.limit));
    const ImagePage page = store.list_event_images("ev", c.page, c.limit);
    EXPECT_EQ(ids_of(page.items), c.ids);
    EXPECT_EQ(page.total, 5);
  }
}

TEST_F(RecordsTest, EqualUploadTimesKeepFileOrder) {
  // Two equal timestamps and one record with none, written directly in this file order.
  write_text(dir.path() / "images.json", R"([
    {"id": "late1", "event_id": "ev", "uploaded_at": "2024-01-02T00:00:00+00:00"},
    {"id": "early", "event_id": "ev", "uploaded_at": "2024-01-01T00:00:00+00:00"},
    {"id": "late2", "event_id": "ev", "uploaded_at": "2024-01-02T00:00:00+00:00"},
    {"id": "none", "event_id": "ev"}
  ])");
  // Oldest first, with the untimed record first. Equal times keep file order, so late1 comes
  // before late2.
  EXPECT_EQ(ids_of(store.get_all_event_images("ev")),
            (std::vector<std::string>{"none", "early", "late1", "late2"}));
  // Newest first, equal times still in file order, and the untimed record last.
  EXPECT_EQ(ids_of(store.list_event_images("ev").items),
            (std::vector<std::string>{"late1", "late2", "early", "none"}));
  EXPECT_EQ(ids_of(store.get_event_images_page("ev", 1, 2)),
            (std::vector<std::string>{"early", "late1"}));
  EXPECT_TRUE(store.get_event_images_page("ev", 4, 2).empty());
  EXPECT_EQ(store.count_event_images("ev"), 4);
}

TEST_F(RecordsTest, BibSearchTrimsAndUpperCases) {
  add_image("ev", "old", Json{{"bib_numbers", {"12A", "7"}}});
  add_image("ev", "lower", Json{{"bib_numbers", {"12a"}}});
  add_image("ev", "miss", Json{{"bib_numbers", {"123"}}});
  add_image("other", "x", Json{{"bib_numbers", {"12A"}}});
  // The query is trimmed and upper-cased. Both stored "12A" and "12a" match, while "123" and the
  // image of another event do not.
  EXPECT_EQ(ids_of(store.get_images_by_bib_number("ev", " 12a ")),
            (std::vector<std::string>{"lower", "old"}));
}

TEST_F(RecordsTest, FaceAndPhotographerQueries) {
  add_image("ev", "i1",
            Json{{"persisted_face_ids", {"f1", "f2"}},
                 {"photographer_id", "p2"},
                 {"photographer_name", "zed"},
                 {"filename", "b.jpg"}});
  add_image("ev", "i2", Json{{"persisted_face_ids", {"f3"}}, {"filename", "admin.jpg"}});
  add_image("ev", "i3",
            Json{{"persisted_face_ids", {"f2"}},
                 {"photographer_id", "p1"},
                 {"photographer_name", "Amy"},
                 {"filename", "a.jpg"}});
  add_image(
      "ev", "i4",
      Json{{"photographer_id", "p2"}, {"photographer_name", "Zed again"}, {"filename", "b.jpg"}});
  add_image("ev", "i5", Json{{"photographer_id", ""}, {"filename", "c.jpg"}});
  add_image("ev", "i6", Json{{"photographer_id", "p2"}, {"filename", ""}});
  add_image("other", "o1", Json{{"persisted_face_ids", {"f2"}}, {"photographer_id", "p2"}});

  // An image matches if any of its face ids is in the list. "nope" matches nothing, and o1 lies in
  // another event.
  EXPECT_EQ(ids_of(store.get_images_by_persisted_face_ids("ev", {"f2", "nope"})),
            (std::vector<std::string>{"i1", "i3"}));
  EXPECT_EQ(ids_of(store.get_images_by_photographer("ev", "p2")),
            (std::vector<std::string>{"i1", "i4", "i6"}));
  // p2's images have file names "b.jpg", "b.jpg" and "". The result lists "b.jpg" once and skips
  // the empty name.
  EXPECT_EQ(store.list_filenames_by_photographer("ev", "p2"), std::vector<std::string>{"b.jpg"});

  // Images with no photographer_id or an empty one (i2, i5) are counted together under a null id
  // named "Admin upload". For p2 the name "zed" comes from its first image, not "Zed again", and
  // its count of 3 includes i6.
  const std::vector<Json> counts = store.get_photographer_photo_counts("ev");
  const Json expected = Json::array({
      {{"photographer_id", nullptr}, {"photographer_name", "Admin upload"}, {"photo_count", 2}},
      {{"photographer_id", "p1"}, {"photographer_name", "Amy"}, {"photo_count", 1}},
      {{"photographer_id", "p2"}, {"photographer_name", "zed"}, {"photo_count", 3}},
  });
  EXPECT_EQ(Json(counts), expected);
}

TEST_F(RecordsTest, EmptyFaceListIsAnsweredWithoutReading) {
  // With an empty face list the call answers empty without parsing the corrupt file; a non-empty
  // list reads it and throws.
  write_text(dir.path() / "images.json", "not json");
  EXPECT_TRUE(store.get_images_by_persisted_face_ids("ev", {}).empty());
  EXPECT_THROW(store.get_images_by_persisted_face_ids("ev", {"f"}), CorruptCollectionError);
}

}  // namespace
}  // namespace orlune
