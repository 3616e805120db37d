#pragma once
// The face-to-image index: per face list one map face id -> image id, so that a face
// search's matches turn into image records by point lookups. Stored per face list as
// {local_data_dir}/face-image-index/{face_list_id}.json, e.g. {"<face id>": "<image id>", ...}.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orlune {

// face id -> image id in link order; setting a present key keeps its place.
class FaceImageMap {
 public:
  void set(const std::string& face_id, const std::string& image_id);
  void erase(const std::string& face_id);
  void erase_many(const std::vector<std::string>& face_ids);
  const std::string* find(const std::string& face_id) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> position_;
};

class FaceImageIndex {
 public:
  virtual ~FaceImageIndex() = default;
  // Nothing when `face_ids` or `image_id` is empty; else links every non-empty face id
  // to the image and writes the whole object.
  virtual void link_many_sync(const std::string& face_list_id, const std::string& image_id,
                              const std::vector<std::string>& face_ids) = 0;
  // Nothing for an empty list; else removes the ids and writes the whole object.
  virtual void unlink_many_sync(const std::string& face_list_id, const std::vector<std::string>& face_ids) = 0;
  // Writes `mapping` (without entries whose key or value is empty) as the whole object.
  virtual void replace_all_sync(const std::string& face_list_id,
                                const std::vector<std::pair<std::string, std::string>>& mapping) = 0;
  // The pairs of those ids the index holds, in the order of `face_ids`.
  virtual std::vector<std::pair<std::string, std::string>> get_many_sync(
      const std::string& face_list_id, const std::vector<std::string>& face_ids) = 0;
  // Forgets the cached map and deletes the stored object (a missing one is no error).
  virtual void clear_sync(const std::string& face_list_id) = 0;
};

class FileFaceImageIndex : public FaceImageIndex {
 public:
  // Creates {local_data_dir}/face-image-index.
  explicit FileFaceImageIndex(const std::filesystem::path& local_data_dir);

  void link_many_sync(const std::string& face_list_id, const std::string& image_id,
                      const std::vector<std::string>& face_ids) override;
  void unlink_many_sync(const std::string& face_list_id, const std::vector<std::string>& face_ids) override;
  void replace_all_sync(const std::string& face_list_id,
                        const std::vector<std::pair<std::string, std::string>>& mapping) override;
  std::vector<std::pair<std::string, std::string>> get_many_sync(
      const std::string& face_list_id, const std::vector<std::string>& face_ids) override;
  void clear_sync(const std::string& face_list_id) override;

 private:
  std::filesystem::path file_of(const std::string& face_list_id) const;
  FaceImageMap& load(const std::string& face_list_id);
  void write(const std::string& face_list_id, const FaceImageMap& map);

  std::filesystem::path folder_;
  std::unordered_map<std::string, FaceImageMap> cache_;
};

// The index of the process, created on first use (file variant under `local_data_dir`;
// azure data mode throws FaceServiceUnavailableError: the blob variant is not in this build).
FaceImageIndex& get_face_image_index();

// Module operations. The "asynchronous" ones run on the caller's thread: every caller is a
// worker thread already.
void link_faces_to_image_sync(const std::string& face_list_id, const std::string& image_id,
                              const std::vector<std::string>& face_ids);
void link_faces_to_image(const std::string& face_list_id, const std::string& image_id,
                         const std::vector<std::string>& face_ids);
void unlink_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids);
void clear_face_image_index(const std::string& face_list_id);
std::vector<std::pair<std::string, std::string>> resolve_image_ids_for_faces_sync(
    const std::string& face_list_id, const std::vector<std::string>& face_ids);

}  // namespace orlune
