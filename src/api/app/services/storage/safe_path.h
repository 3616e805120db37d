#pragma once
// Turning outside text (ids, file names, URL remainders, selfie references) into paths
// that stay inside one folder of the data directory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlune {

// True for one usable file or folder name: not empty, not "." or "..", and free of
// "/", "\" and NUL.
bool is_safe_path_segment(std::string_view segment);

// `folder` joined with the "/"-separated `relative` path, or std::nullopt when
// `relative` is empty, absolute, has an empty, "." or ".." segment, or holds "\" or
// NUL. The result is also checked to lie lexically inside `folder`. Symbolic links
// inside the data directory are the operator's own and are followed.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view relative);

// Like resolve_inside for one name made from ids; throws std::invalid_argument naming
// `what` when the name is not a single safe segment.
std::filesystem::path file_in_folder(const std::filesystem::path& folder, const std::string& name,
                                     const char* what);

// The extension of an uploaded file name: the text after the last "." of its last
// path component ("/" or "\" separated), or "jpg" when there is none. Only ASCII
// letters and digits are kept (at most 16), so a crafted name cannot carry path
// separators or dots into the stored file name; an extension that is empty after this
// becomes "jpg".
std::string upload_extension(std::string_view filename);

}  // namespace orlune
