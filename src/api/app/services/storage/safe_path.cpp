/*
 * Checks names before they become paths. is_safe_path_segment screens a single name.
 * resolve_inside applies that screen to every "/"-separated part, and file_in_folder applies it to
 * one id-derived name but throws where resolve_inside returns empty. upload_extension cuts an
 * upload's name down to a short alphanumeric suffix.
 */
#include "storage/safe_path.h"

#include <stdexcept>

#include "util/text.h"

namespace orlune {

bool is_safe_path_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (const char c : segment) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view relative) {
  // A leading "/" would make the join discard `folder` entirely, and empty text would name the
  // folder itself.
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::filesystem::path result = folder;
  for (const std::string& segment : split(relative, '/')) {
    // One bad part, such as "..", a backslash or NUL, rejects the whole path.
    if (!is_safe_path_segment(segment)) return std::nullopt;
    result /= segment;
  }
  // Defence in depth: with every segment checked above this always holds.
  const std::filesystem::path normal = result.lexically_normal();
  const std::filesystem::path inside = normal.lexically_relative(folder.lexically_normal());
  // An empty relative result means the path is `folder` itself; a leading ".." means it lies
  // outside it.
  if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return std::nullopt;
  return normal;
}

std::filesystem::path file_in_folder(const std::filesystem::path& folder, const std::string& name,
                                     const char* what) {
  if (!is_safe_path_segment(name)) {
    throw std::invalid_argument(std::string("Unusable ") + what + " for a stored file name: \"" +
                                name + "\"");
  }
  return folder / name;
}

std::string upload_extension(std::string_view filename) {
  // Only the last component counts: for "dir.v2\img" no dot follows the last separator, so the
  // result is "jpg".
  const std::size_t separator = filename.find_last_of("/\\");
  if (separator != std::string_view::npos) filename.remove_prefix(separator + 1);
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "jpg";
  std::string ext;
  for (const char c : filename.substr(dot + 1)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Other characters are dropped rather than rejected: "x.J P-G" gives "JPG", and "photo.tar.gz"
    // gives "gz".
    if (alnum && ext.size() < 16) ext.push_back(c);
  }
  return ext.empty() ? "jpg" : ext;
}

}  // namespace orlune
