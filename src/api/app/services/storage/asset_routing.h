#pragma once
// Asset operations by URL, whichever store wrote the asset. Upload routing is the only
// place where a missing store operation is an error (fixed messages).
#include <cstddef>
#include <optional>
#include <string>

#include "settings.h"
#include "storage/image_store.h"
#include "util/json.h"

namespace orlune {

class AssetRouter {
 public:
  AssetRouter(ImageStore& store, const Settings& settings) : store_(store), settings_(settings) {}

  std::string upload_thumbnail(const std::string& event_id, const std::string& filename,
                               const std::string& data, const std::string& content_type);
  std::string upload_watermark(const std::string& event_id, const std::string& orientation,
                               const std::string& data, const std::string& content_type);
  std::string upload_photographer_thumbnail(const std::string& photographer_id,
                                            const std::string& filename, const std::string& data,
                                            const std::string& content_type);
  std::string upload_photo_thumbnail(const std::string& event_id, const std::string& image_id,
                                     const std::string& data);
  std::string upload_photo_index_image(const std::string& event_id, const std::string& image_id,
                                       const std::string& data);

  void delete_stored_asset(const std::optional<std::string>& asset_url);
  void delete_stored_image(const std::optional<std::string>& blob_url) {
    delete_stored_asset(blob_url);
  }
  std::string read_stored_image_bytes(const std::string& blob_url);
  ChunkGenerator iter_stored_image_chunks(const std::string& blob_url,
                                          std::size_t chunk_size = kDefaultChunkSize);
  // std::nullopt tells the caller to stream the bytes itself.
  std::optional<std::string> create_stored_download_sas_url(const std::string& blob_url,
                                                            const std::string& filename);
  long long get_stored_asset_size_bytes(const std::optional<std::string>& asset_url);
  // The bytes face and bib indexing should analyse for an image record.
  std::string read_image_for_indexing(const Json& image);

 private:
  ImageStore& store_;
  const Settings& settings_;
};

// The router over the process's image store.
AssetRouter process_asset_router();

}  // namespace orlune
