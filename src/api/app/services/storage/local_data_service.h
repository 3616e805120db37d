/*
 * Declares the local-mode store as one class that inherits both DataStore and ImageStore, so a
 * single object answers record queries and stores files. Records are reached through four
 * CollectionFile members, one per record kind, and files sit under the constant root path. The
 * overridden data-store methods are grouped by users, photographers, events and images. The
 * image-store methods name files by event, image, photographer or user ids, by URLs or by selfie
 * storage references. The private helpers, which order one event's images and resolve a selfie
 * reference, can be called only from member code.
 */
#pragma once
// The store of local data mode: records as JSON arrays in four collection files and
// stored photos, derived images, card images, watermarks and selfies as files, all
// under one data directory. One instance per process plays both roles, data store and
// image store. Another process (the desktop tool beside the web service) may use the
// same directory at the same time; its changes are seen at once and never lost.
#include <filesystem>

#include "storage/collection_file.h"
#include "storage/data_store.h"
#include "storage/image_store.h"

namespace orlune {

// One object carries both bases, which is what lets StoreSelection return the same instance from
// both data_store() and image_store().
class LocalDataService : public DataStore, public ImageStore {
 public:
  // A relative `root` is taken relative to the working directory at construction.
  // Creates the root, its standard folders and any missing collection file ("[]").
  explicit LocalDataService(const std::filesystem::path& root,
                            CollectionCache cache = CollectionCache::enabled);

  // Returns a reference to the constant member, so it stays valid as long as the service does.
  const std::filesystem::path& root() const { return root_; }
  // photos/: one folder per event holding its stored originals.
  std::filesystem::path photos_dir() const { return root_ / "photos"; }
  // How often each collection file has been parsed (tests and benchmarks).
  std::size_t collection_parse_count() const;

  // Users
  std::vector<Json> list_users() override;
  std::optional<Json> get_user(const std::string& user_id) override;
  std::optional<Json> get_user_by_username(const std::string& username) override;
  std::optional<Json> get_user_by_email(const std::string& email) override;
  Json create_user(const Json& fields) override;
  Json update_user(const std::string& user_id, const Json& fields) override;
  void delete_user(const std::string& user_id) override;

  // Photographers
  std::vector<Json> list_photographers() override;
  std::optional<Json> get_photographer(const std::string& photographer_id) override;
  std::optional<Json> get_photographer_by_email(const std::string& email) override;
  Json create_photographer(const PhotographerFields& fields) override;
  Json update_photographer(const std::string& photographer_id,
                           const PhotographerFields& fields) override;
  void delete_photographer(const std::string& photographer_id) override;

  // Events
  Json create_event(const NewEvent& event) override;
  std::vector<Json> list_events() override;
  std::optional<Json> get_event(const std::string& event_id) override;
  std::optional<Json> get_event_by_code(const std::string& event_code) override;
  std::set<std::string> existing_event_codes() override;
  Json update_event(const std::string& event_id, const EventUpdate& update) override;
  // The amount defaults to 1 and is a signed long long, so the type also admits a negative change.
  void increment_image_count(const std::string& event_id, long long amount = 1) override;
  void increment_storage_bytes(const std::string& event_id, long long amount) override;
  void set_storage_bytes(const std::string& event_id, long long value) override;
  // Both counters default to 0, so a caller can bump only the face count by passing just the
  // first.
  void increment_event_counters(const std::string& event_id, long long face_indexed_count = 0,
                                long long bib_tagged_count = 0) override;
  void set_index_counters(const std::string& event_id, long long face_indexed_count,
                          long long bib_tagged_count) override;
  long long delete_event(const std::string& event_id) override;

  // Images
  Json create_image(const NewImage& image) override;
  std::optional<Json> get_event_image(const std::string& event_id,
                                      const std::string& image_id) override;
  Json update_image(const std::string& event_id, const std::string& image_id,
                    const Json& fields) override;
  std::optional<Json> delete_image(const std::string& event_id,
                                   const std::string& image_id) override;
  // The defaults are page 1 and a limit of 50; the result pairs the page's items with a total in
  // ImagePage.
  ImagePage list_event_images(const std::string& event_id, long long page = 1,
                              long long limit = 50) override;
  std::vector<Json> get_images_by_bib_number(const std::string& event_id,
                                             const std::string& bib_number) override;
  std::vector<Json> get_all_event_images(const std::string& event_id) override;
  long long count_event_images(const std::string& event_id) override;
  // Takes a row offset instead of a page number, unlike list_event_images.
  std::vector<Json> get_event_images_page(const std::string& event_id, long long offset,
                                          long long limit) override;
  std::vector<Json> get_images_by_persisted_face_ids(
      const std::string& event_id, const std::vector<std::string>& persisted_face_ids) override;
  std::vector<Json> get_images_by_photographer(const std::string& event_id,
                                               const std::string& photographer_id) override;
  std::vector<std::string> list_filenames_by_photographer(
      const std::string& event_id, const std::string& photographer_id) override;
  std::vector<Json> get_photographer_photo_counts(const std::string& event_id) override;

  // Image store
  bool offers(ImageStoreOp op) const override;
  // The image_id argument defaults to std::nullopt; the result is a pair of strings.
  std::pair<std::string, std::string> upload_image(
      const std::string& event_id, const std::string& filename, const std::string& data,
      const std::string& content_type,
      const std::optional<std::string>& image_id = std::nullopt) override;
  std::string upload_photo_thumbnail(const std::string& event_id, const std::string& image_id,
                                     const std::string& data) override;
  std::string upload_photo_index_image(const std::string& event_id, const std::string& image_id,
                                       const std::string& data) override;
  std::string upload_thumbnail(const std::string& event_id, const std::string& filename,
                               const std::string& data, const std::string& content_type) override;
  std::string upload_watermark(const std::string& event_id, const std::string& orientation,
                               const std::string& data, const std::string& content_type) override;
  std::string upload_photographer_thumbnail(const std::string& photographer_id,
                                            const std::string& filename, const std::string& data,
                                            const std::string& content_type) override;
  std::string upload_user_selfie(const std::string& user_id, const std::string& data) override;
  std::string read_user_selfie(const std::string& storage_ref) override;
  void delete_user_selfie(const std::string& storage_ref) override;
  std::string read_image_bytes(const std::string& url) override;
  // The chunk size defaults to kDefaultChunkSize.
  ChunkGenerator iter_image_chunks(const std::string& url,
                                   std::size_t chunk_size = kDefaultChunkSize) override;
  long long get_image_size_bytes(const std::string& url) override;
  void delete_local_asset(const std::string& url) override;

 private:
  // Two private orderings of one event's images, oldest first and newest first.
  std::vector<Json> event_images_oldest_first(const std::string& event_id);
  std::vector<Json> event_images_newest_first(const std::string& event_id);
  // Const, and returns an optional path rather than throwing.
  std::optional<std::filesystem::path> selfie_path(const std::string& storage_ref) const;

  // Fixed at construction and never reassigned, since the member is const.
  const std::filesystem::path root_;
  // One CollectionFile per record kind: events, images, photographers and users.
  CollectionFile events_;
  CollectionFile images_;
  CollectionFile photographers_;
  CollectionFile users_;
};

}  // namespace orlune
