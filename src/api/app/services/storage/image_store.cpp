/*
 * Gives every optional ImageStore operation a base body that throws UnsupportedOperationError
 * naming the operation, so a derived store overrides only what its offers reports. A call that
 * skips the offers check fails at once with a message instead of doing nothing. Only offers has no
 * body, because it is pure virtual.
 */
#include "storage/image_store.h"

#include <vector>

namespace orlune {
namespace {
// Marked [[noreturn]], so each non-void member below can end with this call and no return
// statement. For example, it produces "Operation upload_image is not supported by the configured
// image store".
[[noreturn]] void missing(const char* op) {
  throw UnsupportedOperationError(std::string("Operation ") + op +
                                  " is not supported by the configured image store");
}
}  // namespace

// Parameters are left unnamed because no base body reads them.
std::pair<std::string, std::string> ImageStore::upload_image(const std::string&, const std::string&,
                                                             const std::string&, const std::string&,
                                                             const std::optional<std::string>&) {
  missing("upload_image");
}
std::string ImageStore::upload_photo_thumbnail(const std::string&, const std::string&,
                                               const std::string&) {
  missing("upload_photo_thumbnail");
}
std::string ImageStore::upload_photo_index_image(const std::string&, const std::string&,
                                                 const std::string&) {
  missing("upload_photo_index_image");
}
std::string ImageStore::upload_thumbnail(const std::string&, const std::string&, const std::string&,
                                         const std::string&) {
  missing("upload_thumbnail");
}
std::string ImageStore::upload_watermark(const std::string&, const std::string&, const std::string&,
                                         const std::string&) {
  missing("upload_watermark");
}
std::string ImageStore::upload_photographer_thumbnail(const std::string&, const std::string&,
                                                      const std::string&, const std::string&) {
  missing("upload_photographer_thumbnail");
}
std::string ImageStore::upload_user_selfie(const std::string&, const std::string&) {
  missing("upload_user_selfie");
}
std::string ImageStore::read_user_selfie(const std::string&) { missing("read_user_selfie"); }
void ImageStore::delete_user_selfie(const std::string&) { missing("delete_user_selfie"); }
std::string ImageStore::read_image_bytes(const std::string&) { missing("read_image_bytes"); }
// Throws at call time, so the caller never receives a generator.
ChunkGenerator ImageStore::iter_image_chunks(const std::string&, std::size_t) {
  missing("iter_image_chunks");
}
// A base store that reports sizes must override this.
long long ImageStore::get_image_size_bytes(const std::string&) { missing("get_image_size_bytes"); }
void ImageStore::delete_local_asset(const std::string&) { missing("delete_local_asset"); }
void ImageStore::delete_blob_asset(const std::string&) { missing("delete_image"); }
std::optional<std::string> ImageStore::create_download_sas_url(const std::string&,
                                                               const std::string&) {
  missing("create_download_sas_url");
}
// This member and the three JSON blob members after it are all covered by the single ImageStoreOp
// json_blobs.
std::optional<Json> ImageStore::read_json_blob(const std::string&) { missing("read_json_blob"); }
void ImageStore::write_json_blob(const std::string&, const Json&) { missing("write_json_blob"); }
std::vector<std::string> ImageStore::list_blob_names(const std::string&) {
  missing("list_blob_names");
}
void ImageStore::delete_blob_name(const std::string&) { missing("delete_blob_name"); }

}  // namespace orlune
