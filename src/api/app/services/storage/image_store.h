#pragma once
// The asset store: photos, derived images, card images, watermarks and selfies.
// Operations are optional: a store says which it offers through `offers`; the ones it
// lacks throw UnsupportedOperationError. Callers go through the routing functions
// (asset_routing.h), which check `offers` first.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "errors.h"
#include "util/json.h"

namespace orlune {

enum class ImageStoreOp {
  upload_image,
  upload_photo_thumbnail,
  upload_photo_index_image,
  upload_thumbnail,
  upload_watermark,
  upload_photographer_thumbnail,
  upload_user_selfie,
  read_user_selfie,
  delete_user_selfie,
  read_image_bytes,
  iter_image_chunks,
  get_image_size_bytes,
  delete_local_asset,        // delete a "/local-data/" asset
  delete_blob_asset,         // delete a blob asset by URL
  create_download_sas_url,
  json_blobs,                // read/write/list/delete JSON blobs
};

// Pulls the next chunk of a stream; std::nullopt at the end.
using ChunkGenerator = std::function<std::optional<std::string>()>;

inline constexpr std::size_t kDefaultChunkSize = 1048576;

class ImageStore {
 public:
  virtual ~ImageStore() = default;
  virtual bool offers(ImageStoreOp op) const = 0;

  // Returns (asset URL, photo id).
  virtual std::pair<std::string, std::string> upload_image(
      const std::string& event_id, const std::string& filename, const std::string& data,
      const std::string& content_type, const std::optional<std::string>& image_id = std::nullopt);
  virtual std::string upload_photo_thumbnail(const std::string& event_id,
                                             const std::string& image_id, const std::string& data);
  virtual std::string upload_photo_index_image(const std::string& event_id,
                                               const std::string& image_id,
                                               const std::string& data);
  virtual std::string upload_thumbnail(const std::string& event_id, const std::string& filename,
                                       const std::string& data, const std::string& content_type);
  virtual std::string upload_watermark(const std::string& event_id, const std::string& orientation,
                                       const std::string& data, const std::string& content_type);
  virtual std::string upload_photographer_thumbnail(const std::string& photographer_id,
                                                    const std::string& filename,
                                                    const std::string& data,
                                                    const std::string& content_type);
  virtual std::string upload_user_selfie(const std::string& user_id, const std::string& data);
  virtual std::string read_user_selfie(const std::string& storage_ref);
  virtual void delete_user_selfie(const std::string& storage_ref);

  virtual std::string read_image_bytes(const std::string& url);
  // Throws NotFoundError before returning when the asset does not exist.
  virtual ChunkGenerator iter_image_chunks(const std::string& url,
                                           std::size_t chunk_size = kDefaultChunkSize);
  virtual long long get_image_size_bytes(const std::string& url);

  virtual void delete_local_asset(const std::string& url);
  virtual void delete_blob_asset(const std::string& blob_url);
  // A time-limited read link, or std::nullopt.
  virtual std::optional<std::string> create_download_sas_url(const std::string& blob_url,
                                                             const std::string& filename);

  virtual std::optional<Json> read_json_blob(const std::string& name);
  virtual void write_json_blob(const std::string& name, const Json& value);
  virtual std::vector<std::string> list_blob_names(const std::string& prefix);
  virtual void delete_blob_name(const std::string& name);
};

}  // namespace orlune
