/*
 * An abstract interface made only of pure virtual methods, so an implementation must supply every
 * one, and the virtual destructor lets an owner delete it through a DataStore pointer. Records
 * cross the interface as Json objects. Creating photographers, events and images and updating
 * photographers and events take the typed structs from records.h instead, while users and image
 * updates pass loose Json fields. Callers hold a DataStore and never learn which backend answers.
 */
#pragma once
// The document store: events, images, photographers and users. Implemented by the
// local JSON-file store and the cloud store with the same results and errors
// (NotFoundError, ConflictError; lookups return std::nullopt instead of failing).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/records.h"
#include "util/json.h"

namespace orlune {

class DataStore {
 public:
  virtual ~DataStore() = default;

  // Users
  virtual std::vector<Json> list_users() = 0;
  virtual std::optional<Json> get_user(const std::string& user_id) = 0;
  // The local store trims and lower-cases the argument, then compares it exactly with the stored
  // username_normalized.
  virtual std::optional<Json> get_user_by_username(const std::string& username) = 0;
  virtual std::optional<Json> get_user_by_email(const std::string& email) = 0;
  // The local store requires an object carrying username_normalized and email_normalized, and
  // throws ConflictError "username_exists" or "email_exists" on a clash.
  virtual Json create_user(const Json& fields) = 0;
  // Merges the given fields into the record; a missing id is a NotFoundError in the local store.
  virtual Json update_user(const std::string& user_id, const Json& fields) = 0;
  virtual void delete_user(const std::string& user_id) = 0;

  // Photographers
  virtual std::vector<Json> list_photographers() = 0;
  virtual std::optional<Json> get_photographer(const std::string& photographer_id) = 0;
  virtual std::optional<Json> get_photographer_by_email(const std::string& email) = 0;
  virtual Json create_photographer(const PhotographerFields& fields) = 0;
  virtual Json update_photographer(const std::string& photographer_id,
                                   const PhotographerFields& fields) = 0;
  virtual void delete_photographer(const std::string& photographer_id) = 0;

  // Events
  virtual Json create_event(const NewEvent& event) = 0;
  virtual std::vector<Json> list_events() = 0;
  virtual std::optional<Json> get_event(const std::string& event_id) = 0;
  virtual std::optional<Json> get_event_by_code(const std::string& event_code) = 0;
  virtual std::set<std::string> existing_event_codes() = 0;
  virtual Json update_event(const std::string& event_id, const EventUpdate& update) = 0;
  // With no amount given, adds one.
  virtual void increment_image_count(const std::string& event_id, long long amount = 1) = 0;
  virtual void increment_storage_bytes(const std::string& event_id, long long amount) = 0;
  virtual void set_storage_bytes(const std::string& event_id, long long value) = 0;
  // Both amounts default to zero; in the local store, passing zero for both returns before the
  // collection is touched.
  virtual void increment_event_counters(const std::string& event_id, long long face_indexed_count = 0,
                                        long long bib_tagged_count = 0) = 0;
  virtual void set_index_counters(const std::string& event_id, long long face_indexed_count,
                                  long long bib_tagged_count) = 0;
  // Returns how many image records of the event were removed with it.
  virtual long long delete_event(const std::string& event_id) = 0;

  // Images
  virtual Json create_image(const NewImage& image) = 0;
  virtual std::optional<Json> get_event_image(const std::string& event_id,
                                              const std::string& image_id) = 0;
  virtual Json update_image(const std::string& event_id, const std::string& image_id,
                            const Json& fields) = 0;
  // Returns the removed record, or std::nullopt when the event has no such image.
  virtual std::optional<Json> delete_image(const std::string& event_id,
                                           const std::string& image_id) = 0;
  // The page number counts from 1, and limit is the page size.
  virtual ImagePage list_event_images(const std::string& event_id, long long page = 1,
                                      long long limit = 50) = 0;
  virtual std::vector<Json> get_images_by_bib_number(const std::string& event_id,
                                                     const std::string& bib_number) = 0;
  virtual std::vector<Json> get_all_event_images(const std::string& event_id) = 0;
  virtual long long count_event_images(const std::string& event_id) = 0;
  // An offset-based slice of the event's images, unlike the numbered pages of list_event_images.
  virtual std::vector<Json> get_event_images_page(const std::string& event_id, long long offset,
                                                  long long limit) = 0;
  // Matches images that carry any of the given face ids.
  virtual std::vector<Json> get_images_by_persisted_face_ids(
      const std::string& event_id, const std::vector<std::string>& persisted_face_ids) = 0;
  virtual std::vector<Json> get_images_by_photographer(const std::string& event_id,
                                                       const std::string& photographer_id) = 0;
  virtual std::vector<std::string> list_filenames_by_photographer(
      const std::string& event_id, const std::string& photographer_id) = 0;
  // Elements: {"photographer_id": string|null, "photographer_name": string, "photo_count": int}
  virtual std::vector<Json> get_photographer_photo_counts(const std::string& event_id) = 0;
};

}  // namespace orlune
