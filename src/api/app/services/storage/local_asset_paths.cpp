/*
 * Splits the part of a local asset URL after "/local-data/" into a folder under the data root and
 * a rest inside it. It then hands the rest to resolve_inside, which decides whether the rest can
 * name a file in that folder. resolve_local_asset and plan_local_asset_deletion share this split.
 * The deletion plan adds, for a photo original, the JPEG thumbnail named after the photo's stem.
 */
#include "storage/local_asset_paths.h"

#include <array>

#include "errors.h"
#include "storage/safe_path.h"
#include "util/text.h"

namespace orlune {
namespace {

// Folders addressed by their own URL prefix, in the order they are tested.
constexpr std::array<std::string_view, 5> kAssetFolders = {"photo-thumbnails", "photo-index-images",
                                                           "thumbnails", "photographer-thumbnails",
                                                           "watermarks"};

// under_photos marks the fallback branch, where no named folder matched.
struct FolderAndRest {
  std::filesystem::path folder;
  std::string_view rest;  // the part inside `folder`
  bool under_photos = false;
};

// A folder matches only when its name is followed by '/'. So "watermarks/a.png" goes to
// watermarks/, while "watermarks" alone or "watermarksX/a.png" falls through to photos/.
FolderAndRest split_local_rest(const std::filesystem::path& root, std::string_view rest) {
  for (const std::string_view folder : kAssetFolders) {
    if (rest.size() > folder.size() && rest.substr(0, folder.size()) == folder &&
        rest[folder.size()] == '/') {
      return {root / std::string(folder), rest.substr(folder.size() + 1), false};
    }
  }
  // For example, "/local-data/ev1/p1.png" yields root/photos with the rest "ev1/p1.png".
  return {root / "photos", rest, true};
}

}  // namespace

std::optional<std::filesystem::path> resolve_local_asset(const std::filesystem::path& root,
                                                         const std::string& url) {
  if (!starts_with(url, kLocalAssetUrlPrefix)) {
    throw UnsupportedUrlError("Unsupported local image URL: " + url);
  }
  const FolderAndRest target =
      split_local_rest(root, std::string_view(url).substr(kLocalAssetUrlPrefix.size()));
  return resolve_inside(target.folder, target.rest);
}

// Only the two card folders count, so photo thumbnails, index images and watermarks return false.
bool is_card_image_url(const std::string& url) {
  if (!starts_with(url, kLocalAssetUrlPrefix)) return false;
  const std::string_view rest = std::string_view(url).substr(kLocalAssetUrlPrefix.size());
  return starts_with(rest, "thumbnails/") || starts_with(rest, "photographer-thumbnails/");
}

std::optional<LocalAssetDeletion> plan_local_asset_deletion(const std::filesystem::path& root,
                                                            const std::string& url) {
  if (!starts_with(url, kLocalAssetUrlPrefix)) return std::nullopt;
  const FolderAndRest target =
      split_local_rest(root, std::string_view(url).substr(kLocalAssetUrlPrefix.size()));
  std::optional<std::filesystem::path> file = resolve_inside(target.folder, target.rest);
  if (!file) return std::nullopt;
  LocalAssetDeletion plan{*file, std::nullopt};
  if (target.under_photos) {
    // Only a rest of exactly two segments, event folder and file, is an original with a thumbnail.
    // For "ev1/p1.png" the stem is "p1", so the plan also removes photo-thumbnails/p1.jpg.
    const std::vector<std::string> segments = split(target.rest, '/');
    if (segments.size() == 2) {
      const std::string& name = segments[1];
      // The last dot splits the name, so "a.b.png" has stem "a.b"; a name without a dot is its own
      // stem.
      const std::size_t dot = name.rfind('.');
      const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
      plan.photo_thumbnail = resolve_inside(root / "photo-thumbnails", stem + ".jpg");
    }
  }
  return plan;
}

}  // namespace orlune
