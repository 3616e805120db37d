/*
 * Sends asset operations to whichever ImageStore the process is configured with, checking each
 * operation with offers() first. Uploads and direct reads throw UnsupportedOperationError when the
 * store lacks the operation. Deletes, SAS links and size queries fall back quietly or return an
 * empty result instead. Chunked reads and the size query can also fall back to reading the whole
 * image.
 */
#include "storage/asset_routing.h"

#include <memory>

#include "storage/store_selection.h"
#include "util/text.h"

namespace orlune {
namespace {
// The one check the upload and read paths use: if the store does not offer the operation, the
// fixed message is thrown before the store is called.
void require(const ImageStore& store, ImageStoreOp op, const char* message) {
  if (!store.offers(op)) throw UnsupportedOperationError(message);
}
}  // namespace

std::string AssetRouter::upload_thumbnail(const std::string& event_id, const std::string& filename,
                                          const std::string& data,
                                          const std::string& content_type) {
  require(store_, ImageStoreOp::upload_thumbnail,
          "Thumbnail upload is not supported by the configured image store");
  return store_.upload_thumbnail(event_id, filename, data, content_type);
}

std::string AssetRouter::upload_watermark(const std::string& event_id,
                                          const std::string& orientation, const std::string& data,
                                          const std::string& content_type) {
  require(store_, ImageStoreOp::upload_watermark,
          "Watermark upload is not supported by the configured image store");
  return store_.upload_watermark(event_id, orientation, data, content_type);
}

std::string AssetRouter::upload_photographer_thumbnail(const std::string& photographer_id,
                                                       const std::string& filename,
                                                       const std::string& data,
                                                       const std::string& content_type) {
  require(store_, ImageStoreOp::upload_photographer_thumbnail,
          "Photographer thumbnail upload is not supported by the configured image store");
  return store_.upload_photographer_thumbnail(photographer_id, filename, data, content_type);
}

std::string AssetRouter::upload_photo_thumbnail(const std::string& event_id,
                                                const std::string& image_id,
                                                const std::string& data) {
  require(store_, ImageStoreOp::upload_photo_thumbnail,
          "Photo thumbnail upload is not supported by the configured image store");
  return store_.upload_photo_thumbnail(event_id, image_id, data);
}

std::string AssetRouter::upload_photo_index_image(const std::string& event_id,
                                                  const std::string& image_id,
                                                  const std::string& data) {
  require(store_, ImageStoreOp::upload_photo_index_image,
          "Photo index image upload is not supported by the configured image store");
  return store_.upload_photo_index_image(event_id, image_id, data);
}

void AssetRouter::delete_stored_asset(const std::optional<std::string>& asset_url) {
  // Nothing to delete for a missing or empty URL.
  if (!asset_url || asset_url->empty()) return;
  // URLs under /local-data/ go to the local delete when the store offers it. Any other URL,
  // including a local one when local delete is not offered, goes to the blob delete. If neither
  // delete is offered, the call does nothing.
  if (starts_with(*asset_url, "/local-data/") && store_.offers(ImageStoreOp::delete_local_asset)) {
    store_.delete_local_asset(*asset_url);
    return;
  }
  if (store_.offers(ImageStoreOp::delete_blob_asset)) store_.delete_blob_asset(*asset_url);
}

std::string AssetRouter::read_stored_image_bytes(const std::string& blob_url) {
  require(store_, ImageStoreOp::read_image_bytes,
          "Image read is not supported by the configured image store");
  return store_.read_image_bytes(blob_url);
}

ChunkGenerator AssetRouter::iter_stored_image_chunks(const std::string& blob_url,
                                                     std::size_t chunk_size) {
  // A chunk size of 0 means the default, so the fallback generator never returns empty chunks
  // forever.
  if (chunk_size == 0) chunk_size = kDefaultChunkSize;
  if (store_.offers(ImageStoreOp::iter_image_chunks)) {
    return store_.iter_image_chunks(blob_url, chunk_size);
  }
  // Fallback: the whole image is read at once and then handed out in slices. The shared pointers
  // keep the bytes and the offset alive while copies of the generator exist. For 10 bytes with
  // chunk size 4, it returns 4, 4 and 2 bytes, then nullopt.
  auto whole = std::make_shared<std::string>(read_stored_image_bytes(blob_url));
  auto offset = std::make_shared<std::size_t>(0);
  return [whole, offset, chunk_size]() -> std::optional<std::string> {
    if (*offset >= whole->size()) return std::nullopt;
    std::string chunk = whole->substr(*offset, chunk_size);
    *offset += chunk.size();
    return chunk;
  };
}

std::optional<std::string> AssetRouter::create_stored_download_sas_url(
    const std::string& blob_url, const std::string& filename) {
  // Both the setting and the store must allow a SAS link. nullopt means the caller streams the
  // bytes itself.
  if (!settings_.download_prefer_sas) return std::nullopt;
  if (!store_.offers(ImageStoreOp::create_download_sas_url)) return std::nullopt;
  return store_.create_download_sas_url(blob_url, filename);
}

long long AssetRouter::get_stored_asset_size_bytes(const std::optional<std::string>& asset_url) {
  if (!asset_url || asset_url->empty()) return 0;
  // Any failure, including an unsupported read, is reported as size 0, and so is a non-positive
  // size from the store. Without a size operation, the whole image is read only to count its
  // bytes.
  try {
    if (store_.offers(ImageStoreOp::get_image_size_bytes)) {
      const long long size = store_.get_image_size_bytes(*asset_url);
      return size > 0 ? size : 0;
    }
    return static_cast<long long>(read_stored_image_bytes(*asset_url).size());
  } catch (...) {
    return 0;
  }
}

std::string AssetRouter::read_image_for_indexing(const Json& image) {
  const std::string blob_url = json_string(image, "blob_url");
  // When enabled, the stored index image is tried first, then the thumbnail. Candidates that are
  // empty or equal to the original blob are skipped, and a failed read moves on to the next one.
  if (settings_.index_use_stored_derivative) {
    for (const char* key : {"index_image_url", "thumbnail_url"}) {
      const std::string candidate = json_string(image, key);
      if (candidate.empty() || candidate == blob_url) continue;
      try {
        return read_stored_image_bytes(candidate);
      } catch (...) {
        // a missing derived image is not an error: try the next one
      }
    }
  }
  // The original image is the last resort, and its errors reach the caller.
  return read_stored_image_bytes(blob_url);
}

// The router keeps references to the store and the settings, so the store returned by
// get_image_store must outlive the router.
AssetRouter process_asset_router() { return AssetRouter(get_image_store(), settings()); }

}  // namespace orlune
