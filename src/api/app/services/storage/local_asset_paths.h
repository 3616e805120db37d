#pragma once
// Where a local asset URL ("/local-data/...") points inside the data directory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlune {

inline constexpr std::string_view kLocalAssetUrlPrefix = "/local-data/";

// The file a local asset URL names for reading and streaming: a rest beginning with
// "photo-thumbnails/", "photo-index-images/", "thumbnails/", "photographer-thumbnails/"
// or "watermarks/" names a file in that folder, any other rest a file under photos/.
// Throws UnsupportedUrlError "Unsupported local image URL: {url}" when the URL does not
// begin with "/local-data/"; std::nullopt when the rest cannot name a file inside its
// folder (empty, "..", absolute, backslash, NUL).
std::optional<std::filesystem::path> resolve_local_asset(const std::filesystem::path& root,
                                                         const std::string& url);

// True when the URL is a card image (event or photographer thumbnail), not a photo.
bool is_card_image_url(const std::string& url);

// What deleting a local asset removes: the named file and, for an original under
// photos/{event_id}/, the photo thumbnail of the same stem.
struct LocalAssetDeletion {
  std::filesystem::path file;
  std::optional<std::filesystem::path> photo_thumbnail;
};

// std::nullopt for a URL that is not local or cannot name a file inside its folder.
std::optional<LocalAssetDeletion> plan_local_asset_deletion(const std::filesystem::path& root,
                                                            const std::string& url);

}  // namespace orlune
