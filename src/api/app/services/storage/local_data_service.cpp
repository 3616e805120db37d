/*
 * Answers both the DataStore and the local ImageStore operations from one data directory. Four
 * CollectionFile JSON arrays hold users, photographers, events and images, and asset bytes sit in
 * fixed subfolders reached through "/local-data/" URLs. Reads copy matching records out inside
 * CollectionFile::read. Each change runs in a single modify lambda that checks, edits and returns
 * a RecordChange naming the touched index; the lambdas throw NotFoundError or ConflictError before
 * they edit the array. Uploads check every id used in a file name before writing, and reads
 * resolve URLs through local_asset_paths.
 */
#include "storage/local_data_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "errors.h"
#include "storage/asset_files.h"
#include "storage/local_asset_paths.h"
#include "storage/safe_path.h"
#include "util/ids.h"
#include "util/text.h"
#include "util/time.h"

namespace orlune {
namespace fs = std::filesystem;

namespace {

// ---- record helpers ----------------------------------------------------------------

const std::string& string_ref(const Json& record, const char* key) {
  // A missing or non-string field reads as this one static empty string. That lets callers bind a
  // const reference without a copy, and the reference stays valid for the whole program.
  static const std::string empty;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return empty;
  return it->get_ref<const std::string&>();
}

// The type is checked first, so a number 5 never equals the text "5".
bool string_field_is(const Json& record, const char* key, const std::string& value) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool has_id(const Json& record, const std::string& id) { return string_field_is(record, "id", id); }

// Both the id and the owning event must match, so an image id under another event is not found.
bool is_event_image(const Json& record, const std::string& event_id, const std::string& image_id) {
  return has_id(record, image_id) && string_field_is(record, "event_id", event_id);
}

// Case folding of user names and e-mail addresses (ASCII letters).
std::string case_fold(const std::string& text) { return to_lower(trim(text)); }

// An absent value is stored as JSON null, so the key is always present in the record.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_array(const std::vector<std::string>& values) {
  Json array = Json::array();
  for (const std::string& value : values) array.push_back(value);
  return array;
}

// An empty string counts as absent and gets a fresh uuid.
std::string id_or_new(const std::optional<std::string>& id) {
  return id && !id->empty() ? *id : new_uuid();
}

// Copies the first match in file order while still inside read, because the array reference is
// valid only during that call.
template <class Predicate>
std::optional<Json> first_match(CollectionFile& collection, Predicate matches) {
  std::optional<Json> found;
  collection.read([&](const Json& records) {
    for (const Json& record : records) {
      if (matches(record)) {
        found = record;
        return;
      }
    }
  });
  return found;
}

// Copies every match in file order; with an always-true predicate it returns the whole collection.
template <class Predicate>
std::vector<Json> all_matches(CollectionFile& collection, Predicate matches) {
  std::vector<Json> found;
  collection.read([&](const Json& records) {
    for (const Json& record : records) {
      if (matches(record)) found.push_back(record);
    }
  });
  return found;
}

// A linear scan in file order; when ids repeat, the first record with that id wins.
std::optional<std::size_t> index_of(const Json& records, const std::string& id) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (has_id(records[i], id)) return i;
  }
  return std::nullopt;
}

// Removes the record with the id; nothing when there is none.
RecordChange erase_by_id(Json& records, const std::string& id) {
  // The index returned is the record's position before the erase, which RecordChange::erased
  // carries to the store.
  const std::optional<std::size_t> index = index_of(records, id);
  if (!index) return RecordChange::nothing();
  records.erase(*index);
  return RecordChange::erased(*index);
}

// Records ordered by a text key; equal keys keep their order.
enum class Order { ascending, descending };

// Each key is computed once per record, not once per comparison. The stable sort keeps file order
// for equal keys, in descending order too, because the comparator swaps its arguments rather than
// negating the test.
template <class Key>
std::vector<const Json*> sorted_records(std::vector<const Json*> records, Key key, Order order) {
  std::vector<std::pair<std::string, const Json*>> keyed;
  keyed.reserve(records.size());
  for (const Json* record : records) keyed.emplace_back(key(*record), record);
  std::stable_sort(keyed.begin(), keyed.end(), [order](const auto& a, const auto& b) {
    return order == Order::ascending ? a.first < b.first : b.first < a.first;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) records[i] = keyed[i].second;
  return records;
}

// Sorts pointers into the input and copies each record once, in the sorted order.
template <class Key>
std::vector<Json> sorted_copies(const std::vector<Json>& records, Key key, Order order) {
  std::vector<const Json*> pointers;
  pointers.reserve(records.size());
  for (const Json& record : records) pointers.push_back(&record);
  std::vector<Json> result;
  result.reserve(records.size());
  for (const Json* record : sorted_records(std::move(pointers), key, order)) {
    result.push_back(*record);
  }
  return result;
}

// The event's image records by upload time; equal times keep file order.
std::vector<const Json*> event_images_by_time(const Json& records, const std::string& event_id,
                                              Order order) {
  // Pointers into each record's own uploaded_at avoid copying the timestamps, but they are valid
  // only while `records` is. Times are compared as text, and a missing uploaded_at sorts as "", so
  // it comes first in ascending order.
  std::vector<std::pair<const std::string*, const Json*>> keyed;
  for (const Json& record : records) {
    if (string_field_is(record, "event_id", event_id)) {
      keyed.emplace_back(&string_ref(record, "uploaded_at"), &record);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [order](const auto& a, const auto& b) {
    return order == Order::ascending ? *a.first < *b.first : *b.first < *a.first;
  });
  std::vector<const Json*> result;
  result.reserve(keyed.size());
  for (const auto& entry : keyed) result.push_back(entry.second);
  return result;
}

// The slice [offset, offset + limit) of `records`, copied.
std::vector<Json> slice_copies(const std::vector<const Json*>& records, long long offset,
                               long long limit) {
  // For five records with offset 3 and limit 10: begin is 3, end is 3 + min(2, 10) = 5, and two
  // copies are returned. A negative offset counts as 0, and a limit of zero or less yields an
  // empty slice.
  std::vector<Json> slice;
  if (offset < 0) offset = 0;
  // The offset is non-negative here, so the unsigned cast keeps its value.
  if (limit <= 0 || static_cast<unsigned long long>(offset) >= records.size()) return slice;
  const std::size_t begin = static_cast<std::size_t>(offset);
  const std::size_t end =
      begin + static_cast<std::size_t>(std::min<unsigned long long>(
                  records.size() - begin, static_cast<unsigned long long>(limit)));
  slice.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) slice.push_back(*records[i]);
  return slice;
}

// Compares whole JSON values, type included; a record without the key never matches.
bool same_value(const Json& record, const char* key, const Json& value) {
  auto it = record.find(key);
  return it != record.end() && *it == value;
}

// ---- file helpers ------------------------------------------------------------------

// The folders reached by their own URL prefix; an event id must not be one of them, or
// its photo URLs would point into that folder.
constexpr std::array<std::string_view, 5> kReservedFolderNames = {
    "photo-thumbnails", "photo-index-images", "thumbnails", "photographer-thumbnails",
    "watermarks"};

// The event id becomes a folder under photos/. A URL "/local-data/watermarks/x" would be routed by
// split_local_rest into watermarks/ and not into photos/watermarks/, which is why the reserved
// names are refused like any unusable segment.
std::string checked_event_folder(const std::string& event_id) {
  if (!is_safe_path_segment(event_id) ||
      std::find(kReservedFolderNames.begin(), kReservedFolderNames.end(), event_id) !=
          kReservedFolderNames.end()) {
    throw std::invalid_argument("Unusable event id for a stored file name: \"" + event_id + "\"");
  }
  return event_id;
}

// Throws std::invalid_argument naming `what` when the value cannot be used as a single file-name
// segment.
void require_segment(const std::string& value, const char* what) {
  if (!is_safe_path_segment(value)) {
    throw std::invalid_argument(std::string("Unusable ") + what + " for a stored file name: \"" +
                                value + "\"");
  }
}

// Removes a file; a missing one (or a folder of that name) is no error.
void remove_if_present(const fs::path& path) {
  // ENOTDIR covers a path component that is a file, and EISDIR a directory with that name. Any
  // other failure is thrown with its errno.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR || errno == EISDIR) {
    return;
  }
  throw std::system_error(errno, std::generic_category(), "cannot delete " + path.string());
}

// Created by the constructor; watermarks/ is absent from the list and is created by
// upload_watermark when first needed.
constexpr const char* kStandardFolders[] = {"photos",
                                            "thumbnails",
                                            "photo-thumbnails",
                                            "photo-index-images",
                                            "photographer-thumbnails",
                                            "user-selfies"};

}  // namespace

// ---- construction --------------------------------------------------------------------

LocalDataService::LocalDataService(const fs::path& root, CollectionCache cache)
    : root_(fs::absolute(root).lexically_normal()),
      events_(root_ / "events.json", cache),
      images_(root_ / "images.json", cache),
      photographers_(root_ / "photographers.json", cache),
      users_(root_ / "users.json", cache) {
  // root_ is absolute and normalised before any folder or collection path is derived from it.
  // create_if_missing gives each absent collection an empty array and leaves existing files alone.
  fs::create_directories(root_);
  for (const char* folder : kStandardFolders) fs::create_directories(root_ / folder);
  for (CollectionFile* collection : {&events_, &images_, &photographers_, &users_}) {
    collection->create_if_missing();
  }
}

// The sum over all four collections, for tests and benchmarks.
std::size_t LocalDataService::collection_parse_count() const {
  return events_.parse_count() + images_.parse_count() + photographers_.parse_count() +
         users_.parse_count();
}

// ---- users ---------------------------------------------------------------------------

std::vector<Json> LocalDataService::list_users() {
  // Ordered by username_normalized; users without it sort first as "".
  const std::vector<Json> users = all_matches(users_, [](const Json&) { return true; });
  return sorted_copies(
      users, [](const Json& user) { return string_ref(user, "username_normalized"); },
      Order::ascending);
}

std::optional<Json> LocalDataService::get_user(const std::string& user_id) {
  return first_match(users_, [&](const Json& user) { return has_id(user, user_id); });
}

// Only the argument is trimmed and lower-cased, and the stored username_normalized is compared
// exactly, so it must already be stored folded.
std::optional<Json> LocalDataService::get_user_by_username(const std::string& username) {
  const std::string wanted = case_fold(username);
  return first_match(users_, [&](const Json& user) {
    return string_field_is(user, "username_normalized", wanted);
  });
}

std::optional<Json> LocalDataService::get_user_by_email(const std::string& email) {
  const std::string wanted = case_fold(email);
  return first_match(
      users_, [&](const Json& user) { return string_field_is(user, "email_normalized", wanted); });
}

// The uniqueness checks and the append run in one modify, under the collection's locks, so no
// other writer can add a clashing user between the check and the write.
Json LocalDataService::create_user(const Json& fields) {
  if (!fields.is_object() || !fields.contains("username_normalized") ||
      !fields.contains("email_normalized")) {
    throw std::invalid_argument(
        "create_user needs an object with username_normalized and email_normalized");
  }
  const Json& username = fields["username_normalized"];
  const Json& email = fields["email_normalized"];
  Json created;
  users_.modify([&](Json& records) {
    for (const Json& user : records) {
      // Usernames are checked before e-mails, so a request that clashes on both gets
      // "username_exists".
      if (same_value(user, "username_normalized", username)) {
        throw ConflictError("username_exists");
      }
    }
    for (const Json& user : records) {
      if (same_value(user, "email_normalized", email)) throw ConflictError("email_exists");
    }
    const std::string now = utc_now_iso();
    Json record = Json::object();
    // A non-empty id from `fields` is kept; otherwise a new uuid is made.
    record["id"] = id_or_new(json_optional_string(fields, "id"));
    // Every other field is copied as given. The four keys set after the loop overwrite any caller
    // values, so created_at and updated_at are always the store's current time. active defaults to
    // true and auth_version to 1.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it.key() != "id") record[it.key()] = it.value();
    }
    record["active"] = fields.contains("active") ? is_truthy(fields["active"]) : true;
    record["auth_version"] = json_int(fields, "auth_version", 1);
    record["created_at"] = now;
    record["updated_at"] = now;
    records.push_back(record);
    created = std::move(record);
    return RecordChange::appended();
  });
  return created;
}

// A missing user is a NotFoundError, and clashes raise the same ConflictError codes as
// create_user.
Json LocalDataService::update_user(const std::string& user_id, const Json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("update_user needs an object of fields");
  Json updated;
  users_.modify([&](Json& records) {
    const std::optional<std::size_t> index = index_of(records, user_id);
    if (!index) throw NotFoundError(user_id);
    Json* user = &records[*index];
    // The value a key will have after the merge: the new field when it is given, else the record's
    // current value, else null.
    auto prospective = [&](const char* key) -> Json {
      if (fields.contains(key)) return fields[key];
      return user->contains(key) ? (*user)[key] : Json(nullptr);
    };
    const Json username = prospective("username_normalized");
    const Json email = prospective("email_normalized");
    auto clashes = [&](const char* key, const Json& value) {
      // A null prospective value never clashes, so a user without a username or e-mail cannot
      // conflict on it.
      if (value.is_null()) return false;
      for (const Json& other : records) {
        if (!has_id(other, user_id) && same_value(other, key, value)) return true;
      }
      return false;
    };
    if (clashes("username_normalized", username)) throw ConflictError("username_exists");
    if (clashes("email_normalized", email)) throw ConflictError("email_exists");
    // Keys named in `fields` overwrite the record's values, other keys are kept, and updated_at is
    // always refreshed.
    for (auto it = fields.begin(); it != fields.end(); ++it) (*user)[it.key()] = it.value();
    (*user)["updated_at"] = utc_now_iso();
    updated = *user;
    return RecordChange::updated(*index);
  });
  return updated;
}

// Unlike delete_image, a missing user is a NotFoundError, and nothing is written.
void LocalDataService::delete_user(const std::string& user_id) {
  users_.modify([&](Json& records) {
    const RecordChange change = erase_by_id(records, user_id);
    if (change.kind == RecordChange::Kind::none) throw NotFoundError(user_id);
    return change;
  });
}

// ---- photographers -------------------------------------------------------------------

std::vector<Json> LocalDataService::list_photographers() {
  // Ordered by lower-cased name, so "alice" and "Bob" sort alphabetically regardless of case.
  const std::vector<Json> photographers =
      all_matches(photographers_, [](const Json&) { return true; });
  return sorted_copies(
      photographers, [](const Json& p) { return to_lower(string_ref(p, "name")); },
      Order::ascending);
}

std::optional<Json> LocalDataService::get_photographer(const std::string& photographer_id) {
  return first_match(photographers_, [&](const Json& p) { return has_id(p, photographer_id); });
}

// Both sides are trimmed and lower-cased, so stored e-mails match however they were written.
std::optional<Json> LocalDataService::get_photographer_by_email(const std::string& email) {
  const std::string wanted = to_lower(trim(email));
  return first_match(photographers_, [&](const Json& p) {
    return to_lower(trim(string_ref(p, "email"))) == wanted;
  });
}

// The record, with its id and timestamps, is built outside the lock and appended with no duplicate
// e-mail check. The stored e-mail is trimmed and lower-cased.
Json LocalDataService::create_photographer(const PhotographerFields& fields) {
  const std::string now = utc_now_iso();
  Json record = Json::object();
  record["id"] = new_uuid();
  record["name"] = fields.name;
  record["phone"] = fields.phone;
  record["email"] = to_lower(trim(fields.email));
  record["date_of_birth"] = optional_text(fields.date_of_birth);
  record["city"] = fields.city;
  record["thumbnail_url"] = optional_text(fields.thumbnail_url);
  record["created_at"] = now;
  record["updated_at"] = now;
  photographers_.modify([&](Json& records) {
    records.push_back(record);
    return RecordChange::appended();
  });
  return record;
}

// Name, phone, e-mail, date of birth and city are always replaced, and an absent date of birth
// becomes null. The thumbnail changes only when a new one is given.
Json LocalDataService::update_photographer(const std::string& photographer_id,
                                           const PhotographerFields& fields) {
  Json updated;
  photographers_.modify([&](Json& records) {
    const std::optional<std::size_t> index = index_of(records, photographer_id);
    if (!index) throw NotFoundError(photographer_id);
    Json* p = &records[*index];
    (*p)["name"] = fields.name;
    (*p)["phone"] = fields.phone;
    (*p)["email"] = to_lower(trim(fields.email));
    (*p)["date_of_birth"] = optional_text(fields.date_of_birth);
    (*p)["city"] = fields.city;
    if (fields.thumbnail_url) (*p)["thumbnail_url"] = *fields.thumbnail_url;
    (*p)["updated_at"] = utc_now_iso();
    updated = *p;
    return RecordChange::updated(*index);
  });
  return updated;
}

void LocalDataService::delete_photographer(const std::string& photographer_id) {
  photographers_.modify([&](Json& records) {
    const RecordChange change = erase_by_id(records, photographer_id);
    if (change.kind == RecordChange::Kind::none) throw NotFoundError(photographer_id);
    return change;
  });
}

// ---- events --------------------------------------------------------------------------

Json LocalDataService::create_event(const NewEvent& event) {
  // All four counters start at zero; the increment and set methods below are the only ones in this
  // store that change them.
  const std::string now = utc_now_iso();
  Json record = Json::object();
  record["id"] = id_or_new(event.event_id);
  record["name"] = event.name;
  record["description"] = event.description;
  record["face_list_id"] = event.face_list_id;
  record["event_code"] = event.event_code;
  record["photographer_ids"] = text_array(event.photographer_ids);
  record["image_count"] = 0;
  record["storage_bytes"] = 0;
  record["face_indexed_count"] = 0;
  record["bib_tagged_count"] = 0;
  record["thumbnail_url"] = optional_text(event.thumbnail_url);
  record["bib_search_enabled"] = event.bib_search_enabled;
  record["event_date"] = optional_text(event.event_date);
  record["is_private"] = event.is_private;
  record["private_access_key"] = optional_text(event.private_access_key);
  record["photo_quality"] = event.photo_quality;
  record["watermark_enabled"] = event.watermark_enabled;
  record["watermark_portrait_url"] = optional_text(event.watermark_portrait_url);
  record["watermark_landscape_url"] = optional_text(event.watermark_landscape_url);
  record["active"] = event.active;
  record["created_at"] = now;
  record["updated_at"] = now;
  events_.modify([&](Json& records) {
    records.push_back(record);
    return RecordChange::appended();
  });
  return record;
}

// Newest created_at first; equal times keep file order.
std::vector<Json> LocalDataService::list_events() {
  const std::vector<Json> events = all_matches(events_, [](const Json&) { return true; });
  return sorted_copies(
      events, [](const Json& e) { return string_ref(e, "created_at"); }, Order::descending);
}

std::optional<Json> LocalDataService::get_event(const std::string& event_id) {
  return first_match(events_, [&](const Json& e) { return has_id(e, event_id); });
}

// Only the argument is trimmed; the stored event_code is compared exactly.
std::optional<Json> LocalDataService::get_event_by_code(const std::string& event_code) {
  const std::string wanted = trim(event_code);
  return first_match(events_,
                     [&](const Json& e) { return string_field_is(e, "event_code", wanted); });
}

// Events with a missing or empty event_code add nothing to the set.
std::set<std::string> LocalDataService::existing_event_codes() {
  std::set<std::string> codes;
  events_.read([&](const Json& records) {
    for (const Json& event : records) {
      const std::string& code = string_ref(event, "event_code");
      if (!code.empty()) codes.insert(code);
    }
  });
  return codes;
}

// Name and description are always replaced; each optional field is written only when it is set.
Json LocalDataService::update_event(const std::string& event_id, const EventUpdate& update) {
  Json updated;
  events_.modify([&](Json& records) {
    const std::optional<std::size_t> index = index_of(records, event_id);
    if (!index) throw NotFoundError(event_id);
    Json& event = records[*index];
    event["name"] = update.name;
    event["description"] = update.description;
    if (update.photographer_ids) event["photographer_ids"] = text_array(*update.photographer_ids);
    if (update.thumbnail_url) event["thumbnail_url"] = *update.thumbnail_url;
    if (update.event_code) event["event_code"] = *update.event_code;
    if (update.bib_search_enabled) event["bib_search_enabled"] = *update.bib_search_enabled;
    if (update.event_date) event["event_date"] = *update.event_date;
    if (update.is_private) event["is_private"] = *update.is_private;
    if (update.private_access_key) event["private_access_key"] = *update.private_access_key;
    if (update.photo_quality) event["photo_quality"] = *update.photo_quality;
    if (update.watermark_enabled) event["watermark_enabled"] = *update.watermark_enabled;
    if (update.watermark_portrait_url) {
      event["watermark_portrait_url"] = *update.watermark_portrait_url;
    }
    if (update.watermark_landscape_url) {
      event["watermark_landscape_url"] = *update.watermark_landscape_url;
    }
    if (update.active) event["active"] = *update.active;
    // This runs after the optional private_access_key assignment, so clearing wins when a request
    // asks for both.
    if (update.clear_private_access_key) event["private_access_key"] = nullptr;
    event["updated_at"] = utc_now_iso();
    updated = event;
    return RecordChange::updated(*index);
  });
  return updated;
}

namespace {
// Applies `change` to the event's record; an unknown event changes nothing.
template <class Change>
void change_event(CollectionFile& events, const std::string& event_id, Change change) {
  // An unknown event returns nothing, so the file is not rewritten and no error is raised, unlike
  // update_event.
  events.modify([&](Json& records) {
    const std::optional<std::size_t> index = index_of(records, event_id);
    if (!index) return RecordChange::nothing();
    change(records[*index]);
    return RecordChange::updated(*index);
  });
}

// Keeps counters from going negative: an image_count of 2 with an amount of -5 is stored as 0.
long long at_least_zero(long long value) { return value < 0 ? 0 : value; }
}  // namespace

void LocalDataService::increment_image_count(const std::string& event_id, long long amount) {
  change_event(events_, event_id, [&](Json& event) {
    event["image_count"] = at_least_zero(json_int(event, "image_count", 0) + amount);
  });
}

void LocalDataService::increment_storage_bytes(const std::string& event_id, long long amount) {
  change_event(events_, event_id, [&](Json& event) {
    event["storage_bytes"] = at_least_zero(json_int(event, "storage_bytes", 0) + amount);
  });
}

void LocalDataService::set_storage_bytes(const std::string& event_id, long long value) {
  change_event(events_, event_id,
               [&](Json& event) { event["storage_bytes"] = at_least_zero(value); });
}

void LocalDataService::increment_event_counters(const std::string& event_id,
                                                long long face_indexed_count,
                                                long long bib_tagged_count) {
  // Returns before taking the collection's locks when there is nothing to add.
  if (face_indexed_count == 0 && bib_tagged_count == 0) return;
  change_event(events_, event_id, [&](Json& event) {
    if (face_indexed_count != 0) {
      event["face_indexed_count"] =
          at_least_zero(json_int(event, "face_indexed_count", 0) + face_indexed_count);
    }
    if (bib_tagged_count != 0) {
      event["bib_tagged_count"] =
          at_least_zero(json_int(event, "bib_tagged_count", 0) + bib_tagged_count);
    }
  });
}

void LocalDataService::set_index_counters(const std::string& event_id, long long face_indexed_count,
                                          long long bib_tagged_count) {
  change_event(events_, event_id, [&](Json& event) {
    event["face_indexed_count"] = at_least_zero(face_indexed_count);
    event["bib_tagged_count"] = at_least_zero(bib_tagged_count);
  });
}

// Images are removed first, then the event, each in its own modify. A reader between the two sees
// the event with none of its images. An unknown event id is no error: its images are still removed
// and counted.
long long LocalDataService::delete_event(const std::string& event_id) {
  long long removed = 0;
  images_.modify([&](Json& records) {
    Json kept = Json::array();
    for (Json& image : records) {
      if (string_field_is(image, "event_id", event_id)) {
        ++removed;
      } else {
        // Moving out of `records` is harmless because the whole array is replaced just below.
        kept.push_back(std::move(image));
      }
    }
    records = std::move(kept);
    // Many positions may have gone at once, so the change is reported as a full rewrite; with no
    // image removed, nothing is written.
    return removed > 0 ? RecordChange::rewritten() : RecordChange::nothing();
  });
  events_.modify([&](Json& records) { return erase_by_id(records, event_id); });
  return removed;
}

// ---- images --------------------------------------------------------------------------

Json LocalDataService::create_image(const NewImage& image) {
  // uploaded_at is set only here. An absent bib_numbers list is stored as [], and width and height
  // keys are left out when unknown.
  Json record = Json::object();
  record["id"] = id_or_new(image.image_id);
  record["event_id"] = image.event_id;
  record["blob_url"] = image.blob_url;
  record["thumbnail_url"] = optional_text(image.thumbnail_url);
  record["index_image_url"] = optional_text(image.index_image_url);
  record["filename"] = image.filename;
  record["face_count"] = image.face_count;
  record["persisted_face_ids"] = text_array(image.persisted_face_ids);
  record["bib_numbers"] = text_array(image.bib_numbers.value_or(std::vector<std::string>{}));
  record["face_indexed"] = image.face_indexed;
  record["bib_indexed"] = image.bib_indexed;
  record["photographer_id"] = optional_text(image.photographer_id);
  record["photographer_name"] = optional_text(image.photographer_name);
  record["blob_bytes"] = at_least_zero(image.blob_bytes);
  record["uploaded_at"] = utc_now_iso();
  if (image.image_width) record["image_width"] = *image.image_width;
  if (image.image_height) record["image_height"] = *image.image_height;
  images_.modify([&](Json& records) {
    records.push_back(record);
    return RecordChange::appended();
  });
  return record;
}

std::optional<Json> LocalDataService::get_event_image(const std::string& event_id,
                                                      const std::string& image_id) {
  return first_match(images_,
                     [&](const Json& image) { return is_event_image(image, event_id, image_id); });
}

// Merges the fields like update_user but sets no updated_at. An image that exists under another
// event is a NotFoundError.
Json LocalDataService::update_image(const std::string& event_id, const std::string& image_id,
                                    const Json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("update_image needs an object of fields");
  Json updated;
  images_.modify([&](Json& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      Json& image = records[i];
      if (is_event_image(image, event_id, image_id)) {
        for (auto it = fields.begin(); it != fields.end(); ++it) image[it.key()] = it.value();
        updated = image;
        return RecordChange::updated(i);
      }
    }
    throw NotFoundError(image_id);
  });
  return updated;
}

// A missing image returns std::nullopt and writes nothing.
std::optional<Json> LocalDataService::delete_image(const std::string& event_id,
                                                   const std::string& image_id) {
  std::optional<Json> removed;
  images_.modify([&](Json& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (is_event_image(records[i], event_id, image_id)) {
        // Moved out before the erase, so `removed` holds the record and not a dangling copy.
        removed = std::move(records[i]);
        records.erase(i);
        return RecordChange::erased(i);
      }
    }
    return RecordChange::nothing();
  });
  return removed;
}

// total counts every image of the event, even when the requested page is out of range. With total
// 120 and limit 50: page 3 passes the check (2 <= 2) and returns items 100 to 119; page 4 fails it
// (3 > 2) and returns none.
ImagePage LocalDataService::list_event_images(const std::string& event_id, long long page,
                                              long long limit) {
  ImagePage result;
  images_.read([&](const Json& records) {
    const std::vector<const Json*> newest_first =
        event_images_by_time(records, event_id, Order::descending);
    result.total = static_cast<long long>(newest_first.size());
    if (page < 1 || limit < 1) return;
    // Bounding page by total / limit keeps (page - 1) * limit at most total plus one limit, so the
    // product cannot overflow long long.
    if (page - 1 > result.total / limit) return;  // past the end; also avoids overflow
    result.items = slice_copies(newest_first, (page - 1) * limit, limit);
  });
  return result;
}

std::vector<Json> LocalDataService::get_images_by_bib_number(const std::string& event_id,
                                                             const std::string& bib_number) {
  // The argument is trimmed and upper-cased, and each stored bib is upper-cased but not trimmed.
  // Results come newest first.
  const std::string wanted = to_upper(trim(bib_number));
  std::vector<Json> found;
  images_.read([&](const Json& records) {
    for (const Json* image : event_images_by_time(records, event_id, Order::descending)) {
      auto bibs = image->find("bib_numbers");
      if (bibs == image->end() || !bibs->is_array()) continue;
      const bool hit = std::any_of(bibs->begin(), bibs->end(), [&](const Json& bib) {
        return bib.is_string() && to_upper(bib.get_ref<const std::string&>()) == wanted;
      });
      if (hit) found.push_back(*image);
    }
  });
  return found;
}

// All of the event's images, oldest upload first.
std::vector<Json> LocalDataService::get_all_event_images(const std::string& event_id) {
  std::vector<Json> all;
  images_.read([&](const Json& records) {
    const std::vector<const Json*> oldest_first =
        event_images_by_time(records, event_id, Order::ascending);
    all.reserve(oldest_first.size());
    for (const Json* image : oldest_first) all.push_back(*image);
  });
  return all;
}

// Counts in one pass, without sorting or copying.
long long LocalDataService::count_event_images(const std::string& event_id) {
  long long count = 0;
  images_.read([&](const Json& records) {
    for (const Json& image : records) {
      if (string_field_is(image, "event_id", event_id)) ++count;
    }
  });
  return count;
}

// Oldest first, so consecutive offsets page through the event in upload order.
std::vector<Json> LocalDataService::get_event_images_page(const std::string& event_id,
                                                          long long offset, long long limit) {
  std::vector<Json> page;
  images_.read([&](const Json& records) {
    page = slice_copies(event_images_by_time(records, event_id, Order::ascending), offset, limit);
  });
  return page;
}

// An empty list returns at once without reading. Results stay in file order, unsorted.
std::vector<Json> LocalDataService::get_images_by_persisted_face_ids(
    const std::string& event_id, const std::vector<std::string>& persisted_face_ids) {
  if (persisted_face_ids.empty()) return {};
  const std::unordered_set<std::string> wanted(persisted_face_ids.begin(),
                                               persisted_face_ids.end());
  return all_matches(images_, [&](const Json& image) {
    if (!string_field_is(image, "event_id", event_id)) return false;
    auto faces = image.find("persisted_face_ids");
    if (faces == image.end() || !faces->is_array()) return false;
    return std::any_of(faces->begin(), faces->end(), [&](const Json& face) {
      return face.is_string() && wanted.count(face.get_ref<const std::string&>()) > 0;
    });
  });
}

// File order, unsorted.
std::vector<Json> LocalDataService::get_images_by_photographer(const std::string& event_id,
                                                               const std::string& photographer_id) {
  return all_matches(images_, [&](const Json& image) {
    return string_field_is(image, "event_id", event_id) &&
           string_field_is(image, "photographer_id", photographer_id);
  });
}

// The set removes duplicate names and sorts them; missing or empty file names are skipped.
std::vector<std::string> LocalDataService::list_filenames_by_photographer(
    const std::string& event_id, const std::string& photographer_id) {
  std::set<std::string> names;  // std::string orders bytes unsigned: code point order
  images_.read([&](const Json& records) {
    for (const Json& image : records) {
      if (string_field_is(image, "event_id", event_id) &&
          string_field_is(image, "photographer_id", photographer_id)) {
        const std::string& name = string_ref(image, "filename");
        if (!name.empty()) names.insert(name);
      }
    }
  });
  return {names.begin(), names.end()};
}

// Images group by photographer_id, and images with a missing or non-string id share the "" group,
// reported with a null id. Each group's name comes from its first image, or "Admin upload" when
// that image has no name. Groups sort case-insensitively by name, and ties keep first-appearance
// order.
std::vector<Json> LocalDataService::get_photographer_photo_counts(const std::string& event_id) {
  struct Group {
    Json photographer_id;
    std::string name;
    long long count = 0;
  };
  std::vector<Group> groups;
  images_.read([&](const Json& records) {
    std::map<std::string, std::size_t> by_id;  // "" is the group without a photographer
    for (const Json& image : records) {
      if (!string_field_is(image, "event_id", event_id)) continue;
      const std::string& id = string_ref(image, "photographer_id");
      // The new group's index is groups.size() before the push, which is the position the group
      // takes.
      auto [slot, added] = by_id.try_emplace(id, groups.size());
      if (added) {
        const std::string& name = string_ref(image, "photographer_name");
        groups.push_back(
            {id.empty() ? Json(nullptr) : Json(id), name.empty() ? "Admin upload" : name, 0});
      }
      ++groups[slot->second].count;
    }
  });
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return to_lower(a.name) < to_lower(b.name);
  });
  std::vector<Json> counts;
  for (const Group& group : groups) {
    Json entry = Json::object();
    entry["photographer_id"] = group.photographer_id;
    entry["photographer_name"] = group.name;
    entry["photo_count"] = group.count;
    counts.push_back(std::move(entry));
  }
  return counts;
}

// ---- image store ---------------------------------------------------------------------

bool LocalDataService::offers(ImageStoreOp op) const {
  // The three operations answered false fall back to the base bodies, which throw
  // UnsupportedOperationError.
  switch (op) {
    case ImageStoreOp::upload_image:
    case ImageStoreOp::upload_photo_thumbnail:
    case ImageStoreOp::upload_photo_index_image:
    case ImageStoreOp::upload_thumbnail:
    case ImageStoreOp::upload_watermark:
    case ImageStoreOp::upload_photographer_thumbnail:
    case ImageStoreOp::upload_user_selfie:
    case ImageStoreOp::read_user_selfie:
    case ImageStoreOp::delete_user_selfie:
    case ImageStoreOp::read_image_bytes:
    case ImageStoreOp::iter_image_chunks:
    case ImageStoreOp::get_image_size_bytes:
    case ImageStoreOp::delete_local_asset:
      return true;
    case ImageStoreOp::delete_blob_asset:
    case ImageStoreOp::create_download_sas_url:
    case ImageStoreOp::json_blobs:
      return false;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

// The file is named from the photo id plus the extension upload_extension derives from the
// upload's name, and it is stored under photos/{event_id}/. An image id "p1" under event "ev1"
// yields the URL "/local-data/ev1/p1.{ext}", which split_local_rest routes back into photos/.
std::pair<std::string, std::string> LocalDataService::upload_image(
    const std::string& event_id, const std::string& filename, const std::string& data,
    const std::string& /*content_type*/, const std::optional<std::string>& image_id) {
  const std::string folder_name = checked_event_folder(event_id);
  const std::string photo_id = id_or_new(image_id);
  // A caller-supplied image id is checked like the event id, because it becomes part of the file
  // name.
  require_segment(photo_id, "image id");
  const std::string name = photo_id + "." + upload_extension(filename);
  const fs::path folder = photos_dir() / folder_name;
  fs::create_directories(folder);
  write_asset_file(folder / name, data);
  return {std::string(kLocalAssetUrlPrefix) + event_id + "/" + name, photo_id};
}

// Always named {image_id}.jpg, which is the name plan_local_asset_deletion derives from an
// original's stem. Deleting "/local-data/ev1/p1.png" therefore also removes
// photo-thumbnails/p1.jpg.
std::string LocalDataService::upload_photo_thumbnail(const std::string& /*event_id*/,
                                                     const std::string& image_id,
                                                     const std::string& data) {
  require_segment(image_id, "image id");
  const fs::path folder = root_ / "photo-thumbnails";
  fs::create_directories(folder);
  write_asset_file(folder / (image_id + ".jpg"), data);
  return std::string(kLocalAssetUrlPrefix) + "photo-thumbnails/" + image_id + ".jpg";
}

// Named like photo thumbnails, but delete_local_asset on an original does not remove it.
std::string LocalDataService::upload_photo_index_image(const std::string& /*event_id*/,
                                                       const std::string& image_id,
                                                       const std::string& data) {
  require_segment(image_id, "image id");
  const fs::path folder = root_ / "photo-index-images";
  fs::create_directories(folder);
  write_asset_file(folder / (image_id + ".jpg"), data);
  return std::string(kLocalAssetUrlPrefix) + "photo-index-images/" + image_id + ".jpg";
}

// One card image per event, named after the event id.
std::string LocalDataService::upload_thumbnail(const std::string& event_id,
                                               const std::string& filename, const std::string& data,
                                               const std::string& /*content_type*/) {
  require_segment(event_id, "event id");
  const std::string name = event_id + "." + upload_extension(filename);
  const fs::path folder = root_ / "thumbnails";
  fs::create_directories(folder);
  write_asset_file(folder / name, data);
  return std::string(kLocalAssetUrlPrefix) + "thumbnails/" + name;
}

std::string LocalDataService::upload_watermark(const std::string& event_id,
                                               const std::string& orientation,
                                               const std::string& data,
                                               const std::string& content_type) {
  require_segment(event_id, "event id");
  require_segment(orientation, "watermark orientation");
  // Any content type containing "png" in any case, such as "image/PNG", gives a .png; everything
  // else gives .jpg. For example, "ev1_portrait.png".
  const std::string ext = to_lower(content_type).find("png") != std::string::npos ? "png" : "jpg";
  const std::string name = event_id + "_" + orientation + "." + ext;
  const fs::path folder = root_ / "watermarks";
  fs::create_directories(folder);
  write_asset_file(folder / name, data);
  return std::string(kLocalAssetUrlPrefix) + "watermarks/" + name;
}

std::string LocalDataService::upload_photographer_thumbnail(const std::string& photographer_id,
                                                            const std::string& filename,
                                                            const std::string& data,
                                                            const std::string& /*content_type*/) {
  require_segment(photographer_id, "photographer id");
  const std::string name = photographer_id + "." + upload_extension(filename);
  const fs::path folder = root_ / "photographer-thumbnails";
  fs::create_directories(folder);
  write_asset_file(folder / name, data);
  return std::string(kLocalAssetUrlPrefix) + "photographer-thumbnails/" + name;
}

// Returns a bare reference without the "/local-data/" prefix, so selfies are reached only through
// the selfie methods. The uuid gives every upload its own file.
std::string LocalDataService::upload_user_selfie(const std::string& user_id,
                                                 const std::string& data) {
  require_segment(user_id, "user id");
  const std::string name = user_id + "_" + new_uuid() + ".jpg";
  const fs::path folder = root_ / "user-selfies";
  fs::create_directories(folder);
  write_asset_file(folder / name, data);
  return "user-selfies/" + name;
}

// Only the part after the last '/' is used, so "user-selfies/x.jpg" and "x.jpg" name the same
// file; an unusable name gives std::nullopt.
std::optional<fs::path> LocalDataService::selfie_path(const std::string& storage_ref) const {
  const std::size_t slash = storage_ref.rfind('/');
  const std::string name = slash == std::string::npos ? storage_ref : storage_ref.substr(slash + 1);
  if (!is_safe_path_segment(name)) return std::nullopt;
  return root_ / "user-selfies" / name;
}

// An unusable reference and an unreadable file both become NotFoundError.
std::string LocalDataService::read_user_selfie(const std::string& storage_ref) {
  const std::optional<fs::path> path = selfie_path(storage_ref);
  std::optional<std::string> data = path ? read_asset_file(*path) : std::nullopt;
  if (!data) throw NotFoundError(storage_ref);
  return std::move(*data);
}

// An unusable reference or a missing file is silently ignored.
void LocalDataService::delete_user_selfie(const std::string& storage_ref) {
  if (const std::optional<fs::path> path = selfie_path(storage_ref)) remove_if_present(*path);
}

// Card images are refused; photos, photo thumbnails, index images and watermarks are read whole.
std::string LocalDataService::read_image_bytes(const std::string& url) {
  if (!starts_with(url, kLocalAssetUrlPrefix)) {
    throw UnsupportedUrlError("Unsupported local image URL: " + url);
  }
  if (is_card_image_url(url)) throw UnsupportedUrlError("Not an event photo URL: " + url);
  const std::optional<fs::path> path = resolve_local_asset(root_, url);
  std::optional<std::string> data = path ? read_asset_file(*path) : std::nullopt;
  if (!data) throw NotFoundError(url);
  return std::move(*data);
}

namespace {
// An open file handed out in chunks; closed at the end of the stream or when dropped.
class FileChunks {
 public:
  // Takes ownership of `fd`; only close_file closes it.
  FileChunks(int fd, std::size_t chunk_size, fs::path path)
      : fd_(fd), chunk_size_(chunk_size), path_(std::move(path)) {}
  ~FileChunks() { close_file(); }
  FileChunks(const FileChunks&) = delete;
  FileChunks& operator=(const FileChunks&) = delete;

  // Fills each chunk to full size, retrying on EINTR, unless the file ends first. A short chunk
  // means end of file, so the descriptor is closed and later calls return std::nullopt. A 2.5 MiB
  // file read in 1 MiB chunks gives 1 MiB, 1 MiB, 0.5 MiB, then std::nullopt. When the size is an
  // exact multiple, the extra call reads zero bytes, closes the file and returns std::nullopt.
  std::optional<std::string> next() {
    if (fd_ < 0) return std::nullopt;
    std::string chunk(chunk_size_, '\0');
    std::size_t filled = 0;
    while (filled < chunk_size_) {
      const ssize_t got = ::read(fd_, chunk.data() + filled, chunk_size_ - filled);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        close_file();
        throw std::system_error(error, std::generic_category(), "cannot read " + path_.string());
      }
      filled += static_cast<std::size_t>(got);
    }
    if (filled < chunk_size_) close_file();
    if (filled == 0) return std::nullopt;
    chunk.resize(filled);
    return chunk;
  }

 private:
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  std::size_t chunk_size_;
  fs::path path_;
};
}  // namespace

// The file is opened before the generator is returned, so a missing file or a directory is a
// NotFoundError now rather than on the first pull. A URL without the local prefix throws
// UnsupportedUrlError from resolve_local_asset. Card images are served here, unlike in
// read_image_bytes.
ChunkGenerator LocalDataService::iter_image_chunks(const std::string& url, std::size_t chunk_size) {
  const std::optional<fs::path> path = resolve_local_asset(root_, url);
  if (!path) throw NotFoundError(url);
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw NotFoundError(url);
    throw std::system_error(errno, std::generic_category(), "cannot read " + path->string());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw NotFoundError(url);
  }
  // A chunk size of zero uses the default. The shared_ptr lets copies of the generator share one
  // file position, and the descriptor closes when the last copy is dropped.
  auto chunks =
      std::make_shared<FileChunks>(fd, chunk_size == 0 ? kDefaultChunkSize : chunk_size, *path);
  return [chunks]() { return chunks->next(); };
}

// Every failure reports 0, including an empty or non-local URL, a missing file, a directory and
// any exception.
long long LocalDataService::get_image_size_bytes(const std::string& url) {
  if (url.empty()) return 0;
  try {
    const std::optional<fs::path> path = resolve_local_asset(root_, url);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<long long>(st.st_size);
  } catch (...) {
    return 0;
  }
}

// A URL that is not local or names no file inside its folder is ignored; the file goes first, then
// an original's photo thumbnail.
void LocalDataService::delete_local_asset(const std::string& url) {
  const std::optional<LocalAssetDeletion> plan = plan_local_asset_deletion(root_, url);
  if (!plan) return;
  remove_if_present(plan->file);
  if (plan->photo_thumbnail) remove_if_present(*plan->photo_thumbnail);
}

}  // namespace orlune
